# Sanitizer builds: HSW_SANITIZE=address,undefined or HSW_SANITIZE=thread.
if(HSW_SANITIZE)
  add_compile_options(-fsanitize=${HSW_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${HSW_SANITIZE})
  if(HSW_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
