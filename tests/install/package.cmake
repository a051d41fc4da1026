# Installs the build BUILD into a fresh PREFIX, builds the library example (examples/) against the
# installed CMake package and runs it on a small sample stack: its XML list must be the one the
# installed orvane writes in mode 0, its totals those orvane prints, and its region lines, walked
# from the segment lists, must add up to them.
# cmake -DBUILD=... -DPREFIX=... -DEXAMPLES=... -DSAMPLE=<orvane_make_sample> -DGENERATOR=... -DCXX=...
#       [-DFLAGS=...] -P package.cmake
file(REMOVE_RECURSE ${PREFIX})
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX})
run("configuring the example against the package" ${CMAKE_COMMAND} -S ${EXAMPLES} -B ${PREFIX}/example -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX}
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run("building the example" ${CMAKE_COMMAND} --build ${PREFIX}/example)

set(stack ${PREFIX}/stack)
file(MAKE_DIRECTORY ${stack})
set(slices 8)
run("making the stack" ${SAMPLE} ${stack}/s ${slices} 48)
run("the example" ${PREFIX}/example/label_stack ${stack}/s ${slices} ${stack}/example.xml)
set(example "${out}")
run("orvane" ${PREFIX}/bin/orvane ${stack}/s ${slices} 0 128 255 26)
set(program "${out}")

run("comparing the lists" ${CMAKE_COMMAND} -E compare_files ${stack}/example.xml ${stack}/s-128-255-26.xml)
set(totals "\nnumber of regions = [0-9]+\n\nnumber of line segments = [0-9]+\n\nnumber of voxels = [0-9]+\n\nsurface = [0-9]+\n")
string(REGEX MATCH "${totals}" example_totals "${example}")
string(REGEX MATCH "${totals}" program_totals "${program}")
if(NOT example_totals OR NOT example_totals STREQUAL program_totals)
  message(FATAL_ERROR "the example's totals are not orvane's:\n${example}\norvane:\n${program}")
endif()
string(REGEX MATCH "number of regions = ([0-9]+)" _ "${program}")
set(regions ${CMAKE_MATCH_1})
string(REGEX MATCH "number of line segments = ([0-9]+)" _ "${program}")
set(segments ${CMAKE_MATCH_1})
string(REGEX MATCH "number of voxels = ([0-9]+)" _ "${program}")
set(voxels ${CMAKE_MATCH_1})
if(regions LESS 2)
  message(FATAL_ERROR "the stack should hold several regions:\n${program}")
endif()
string(REGEX MATCHALL "region [0-9]+: [0-9]+ voxels in [0-9]+ line segments" lines "${example}")
list(LENGTH lines n)
set(walked_voxels 0)
set(walked_segments 0)
foreach(line ${lines})
  string(REGEX MATCH ": ([0-9]+) voxels in ([0-9]+) line" _ "${line}")
  math(EXPR walked_voxels "${walked_voxels} + ${CMAKE_MATCH_1}")
  math(EXPR walked_segments "${walked_segments} + ${CMAKE_MATCH_2}")
endforeach()
if(NOT n EQUAL regions OR NOT walked_voxels EQUAL voxels OR NOT walked_segments EQUAL segments)
  message(FATAL_ERROR "the example's ${n} region lines hold ${walked_voxels} voxels in ${walked_segments} "
                      "segments, not ${regions} regions of ${voxels} in ${segments}:\n${example}")
endif()
file(REMOVE_RECURSE ${PREFIX})
