#pragma once
// The proxy this machine sends web traffic through, so that programs which
// do not read the system's settings themselves (npm) can be told about it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

/// Reads one environment variable (nullopt: unset or not valid Unicode).
using ProxyEnvReader = std::function<std::optional<std::string>(std::string_view name)>;

/// The first of HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is set
/// and not empty, as a proxy address (proxy_address).
std::optional<std::string> proxy_from_environment(const ProxyEnvReader& env);

/// A proxy setting as an address npm takes: "host:port" gains "http://"; a
/// per-scheme list ("http=h1:80;https=h2:443", as Windows keeps it) yields
/// its https entry, else its http entry, else its first. nullopt for an
/// empty text.
std::optional<std::string> proxy_address(std::string_view setting);

/// The proxy of this machine for https: the environment first
/// (proxy_from_environment); on Windows then the current user's Internet
/// settings (WinHttpGetIEProxyConfigForCurrentUser, a fixed proxy only) and
/// the WinHTTP default (netsh winhttp set proxy). nullopt: a direct
/// connection. The address may hold credentials: log it only through the
/// reporting operations, which redact them.
std::optional<std::string> system_proxy() noexcept;

}  // namespace quill
