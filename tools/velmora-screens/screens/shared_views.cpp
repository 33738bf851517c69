// The shared small views, each on its own.
#include "screen_registry.h"

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenRegistration;

const ScreenRegistration launch(Screen(QStringLiteral("LaunchView")).state(QStringLiteral("default"), "{}"));

}  // namespace
