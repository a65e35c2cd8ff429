#pragma once
// The build constants moved to build_info/. This path stays only for the callers in studio/app
// and studio/core/cli, which switch to the new one when their own folders are reorganised.
#include "studio/core/build_info/build_info.hpp"
