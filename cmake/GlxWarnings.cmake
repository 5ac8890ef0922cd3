# glx_warnings: the one place where the project's warning flags live. Every target links it.
add_library(glx_warnings INTERFACE)
target_compile_options(glx_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                              -Wcast-align -Woverloaded-virtual)
if(GLX_WERROR)
  target_compile_options(glx_warnings INTERFACE -Werror)
endif()
