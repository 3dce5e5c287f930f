#pragma once
// The parts of a profile that an apply writes (the nFlag of CHidDev::ApplySetting and RequestApply).
inline constexpr int APPLY_KEYS = 0x01;
inline constexpr int APPLY_LED = 0x02;
inline constexpr int APPLY_KEYCOLOR = 0x04;
inline constexpr int APPLY_RESET = 0x10;
inline constexpr int APPLY_RGBTAB = 0x20;
inline constexpr int APPLY_WAITWND = 0x8000;  // look for the progress window first
