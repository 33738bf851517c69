// The root view in each phase, with its banners and sheets.
#include "screen_registry.h"

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;

const ScreenRegistration root(Screen(QStringLiteral("RootView"))
                                  .state(QStringLiteral("loading"), R"({"phase": "loading"})")
                                  .state(QStringLiteral("signedOut"), R"({"phase": "signedOut"})")
                                  .state(QStringLiteral("signedIn"), R"({"phase": "signedIn"})"));

}  // namespace
