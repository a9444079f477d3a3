# A program's debug information goes into "<program>.debug" beside it, which
# gdb and perf find through the program's .gnu_debuglink. Left inside, it
# makes the program several times larger, and a start with a cold page cache
# reads most of it from disk.
function(wlk_debug_info_beside target)
  if(WIN32 OR WLK_FUZZ OR WLK_SANITIZE OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
