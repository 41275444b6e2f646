// Who owns a listening socket, asked of the real system (/proc on Linux,
// the TCP table under Windows and Wine): this test's own listener is named
// as this program, run by this account.
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "platform/socket_owner.hpp"
#include "support/loopback_socket.hpp"

namespace quill {
namespace {

bool names_this_program(const std::string& text) {
    return to_lower_ascii(text).find("integration_tests") != std::string::npos;
}

TEST(SocketOwner, OwnListenerIsNamedWithItsProgramAndAccount) {
    test::LoopbackSocket listener;
    const std::uint16_t port = listener.listen(4);
    ASSERT_NE(port, 0);
    const auto owner = listener_owner(port);
    ASSERT_TRUE(owner.ok()) << owner.error();
    // Wine 8's TCP table lists the socket with no owning process (id 0);
    // the gateway check then leaves the verdict to the package's status.
    if (owner->pid == 0 && !owner->image && !owner->same_user)
        GTEST_SKIP() << "this system's TCP table names no owning process";
    ASSERT_TRUE(owner->image);
    EXPECT_TRUE(names_this_program(*owner->image)) << *owner->image;
    ASSERT_TRUE(owner->args);
    ASSERT_FALSE(owner->args->empty());
    EXPECT_TRUE(names_this_program(owner->args->front())) << owner->args->front();
    EXPECT_EQ(owner->same_user, std::optional<bool>(true));
}

TEST(SocketOwner, PortNobodyListensOnHasNoOwner) {
    const std::uint16_t port = test::free_port();
    EXPECT_FALSE(listener_owner(port).ok());
}

}  // namespace
}  // namespace quill
