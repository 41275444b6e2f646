// Does the gateway chain's primary start for the command file in argv[1]
// (port from QUILLOMAR_GATEWAY_PORT) and exits at once, so a test can see
// the detached gateway outlive the program that started it.
#include <cstdio>

#include "gateway/gateway_detail.hpp"
#include "shell/settings_env.hpp"
#include "shell/product_services.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const quill::GatewayServices services = quill::system_gateway_services(quill::load_settings().gateway_port);
    auto r = quill::gateway_detail::start_primary(services, argv[1]);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 1;
    }
    return 0;
}
