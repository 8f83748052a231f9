# Included by CTest after the listed tests: the longest GoogleTest tests
# (long_tests.cmake) get their cost; the other tests get theirs where they
# are added. CTest keeps its own figures in the build folder after a run;
# these order the first run of a fresh build.
include("${CMAKE_CURRENT_LIST_DIR}/long_tests.cmake")
while(TAVRIN_LONG_TESTS)
  list(POP_FRONT TAVRIN_LONG_TESTS name cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endwhile()
