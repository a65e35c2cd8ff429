#pragma once
// How the sign-in flows reach their front end: the shared context of the window and served
// mode, or the command line's terminal. The flows call the operations in this order.
#include "studio/core/auth/sink/demo_bypass.hpp"

#include <string_view>

namespace tavix::studio::auth {

class AuthSink {
public:
    virtual ~AuthSink() = default;
    virtual void open_browser(std::string_view address) = 0;
    virtual void sign_in_address(std::string_view address) = 0;
    virtual void changed() = 0;
    virtual void signed_in() = 0;
    // The demonstration's bypass of this front end.
    virtual DemoBypass& demo_bypass() = 0;
};

} // namespace tavix::studio::auth
