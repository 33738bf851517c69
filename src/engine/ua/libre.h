// libre and librem headers for C++ (all of our user agent includes them through here).
#pragma once

#include <re.h>
#include <rem.h>
