# Installs the build BUILD into a fresh PREFIX, builds consumer.cpp against the installed headers and
# base library with CXX alone (no CMake package) and runs it. cmake -DBUILD=... -DPREFIX=...
# -DCXX=... -DINCLUDEDIR=... -DLIBDIR=... -DHEAP_OWN=0|1 [-DFLAGS=...] -P check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()
foreach(header base/heap.h base/heap_config.h)
  if(NOT EXISTS ${PREFIX}/${INCLUDEDIR}/orvane/${header})
    message(FATAL_ERROR "not installed: ${INCLUDEDIR}/orvane/${header}")
  endif()
endforeach()
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${CXX} -std=c++20 ${flags} -DEXPECTED_HEAP_OWN=${HEAP_OWN} -I${PREFIX}/${INCLUDEDIR}/orvane
                        ${CMAKE_CURRENT_LIST_DIR}/consumer.cpp ${PREFIX}/${LIBDIR}/liborvane_base.a -lm -o ${PREFIX}/consumer
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "the consumer does not build against the installed tree:\n${out}")
endif()
execute_process(COMMAND ${PREFIX}/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the consumer failed (${rc}):\n${out}")
endif()
file(REMOVE_RECURSE ${PREFIX})
