// How this application names the machine it runs on, to the service and in its own texts.
#pragma once

namespace velmora::api::device {

// The device word of user texts ("… neste Mac.", "… guardá-lo no Mac.").
inline constexpr const char *word = "Mac";
// The device name and model of a sign-in.
inline constexpr const char *name = "Velmora. Mac";
inline constexpr const char *model = "Mac";
// The platform the API client adds to a sign-in's device information.
inline constexpr const char *platform = "macos";

}  // namespace velmora::api::device
