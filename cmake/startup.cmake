# sonoquery_startup(<executable>)
#
# The executable starts without the C runtime's copy of its arguments and
# environment: it reads its command line itself with GetCommandLineW, where
# running out of memory is a fatal stop, while the runtime's start-up code
# does not check its own allocations. With MSVC these are the link options
# noarg.obj and noenv.obj; with mingw-w64 an object of the platform library
# that gives the runtime no arguments (platform/startup). Nothing on other
# systems.
function(sonoquery_startup target)
  if(MSVC)
    target_link_options(${target} PRIVATE noarg.obj noenv.obj)
  elseif(WIN32)
    target_link_libraries(${target} PRIVATE platform_startup)
  endif()
endfunction()
