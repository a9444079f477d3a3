# Programs of a Windows build run under Wine (the toolchain file's emulator) with the kernel's
# address randomization off: setarch -R, which every process Wine starts inherits.
#
# Wine maps a few pages at fixed addresses when a process starts, the user shared data at
# 0x7ffe0000 among them. Debian's Wine has no preloader to reserve them; its wine64 is loaded at
# 0x7d000000, and Linux puts the program's heap anywhere in the 1 GiB above the program. About
# once in ten thousand starts the heap lay on that page: Wine ended at once with status 1
# ("failed to map the shared user data", unseen under WINEDEBUG=-all) and the test with no output.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(WLK_SETARCH setarch)
  list(FIND CMAKE_CROSSCOMPILING_EMULATOR "${WLK_SETARCH}" already)
  if(WLK_SETARCH AND already EQUAL -1)
    list(PREPEND CMAKE_CROSSCOMPILING_EMULATOR ${WLK_SETARCH} -R)
  endif()
endif()
