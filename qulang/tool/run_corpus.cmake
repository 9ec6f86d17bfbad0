# Runs one corpus script and compares its output with the expected files.
get_filename_component(dir ${SCRIPT} DIRECTORY)
get_filename_component(name ${SCRIPT} NAME_WE)
execute_process(COMMAND ${TOOL} run ${SCRIPT}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)

file(READ ${dir}/${name}.out expected_out)
if(NOT out STREQUAL expected_out)
  message(FATAL_ERROR "standard output differs\n--- expected\n${expected_out}--- got\n${out}--- stderr\n${err}")
endif()

set(expected_err "")
if(EXISTS ${dir}/${name}.err)
  file(READ ${dir}/${name}.err expected_err)
endif()
if(NOT err STREQUAL expected_err)
  message(FATAL_ERROR "standard error differs\n--- expected\n${expected_err}--- got\n${err}")
endif()

# The status follows the run's code: 0 only for "exit: 0".
if(out MATCHES "exit: 0\n$")
  set(want 0)
else()
  set(want 1)
endif()
if(NOT status EQUAL want)
  message(FATAL_ERROR "exit status ${status}, expected ${want}")
endif()
