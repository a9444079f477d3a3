#pragma once

// The calling convention of C libraries loaded at run time. Only 32-bit
// Windows tells conventions apart; everywhere else the default is the C one.
#if defined(_WIN32) && !defined(_WIN64)
#define WLK_CDECL __cdecl
#else
#define WLK_CDECL
#endif

namespace wlk::platform {

// Whether this system checks for launcher updates through the update-feed
// library (WinSparkle); only Windows does.
#ifdef _WIN32
inline constexpr bool kHasSelfUpdate = true;
#else
inline constexpr bool kHasSelfUpdate = false;
#endif

} // namespace wlk::platform
