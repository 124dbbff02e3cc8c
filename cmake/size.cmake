# The worker is copied into every job directory and shipped with every
# update, so it and the libraries it links are built for size. Other programs
# that link those libraries are unaffected: sections per function and object
# only let a link that collects them (the worker's) drop what nothing reaches.
function(lu_compile_for_size target)
  target_compile_options(${target} PRIVATE -Os -ffunction-sections -fdata-sections)
endfunction()

function(lu_link_for_size target)
  lu_compile_for_size(${target})
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
endfunction()
