# The node's invariants are assertions: they stay on in every build type.
foreach(config RELEASE RELWITHDEBINFO MINSIZEREL DEBUG)
  foreach(lang C CXX)
    string(REGEX REPLACE "(^| )[-/]DNDEBUG( |$)" " " CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
  endforeach()
endforeach()
