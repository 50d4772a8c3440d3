# Fails when a file under src/ includes a header of a layer above its own.
# Run as: cmake -DSOURCE_DIR=<repo> -P cmake/check_layers.cmake
#
# The door's layers, lowest first: core < serial < term < door < app. The
# virtual PC is below them all; host and sim plug into the PC beside the door,
# the demo lines on sim and host (the telnet demo's caller is on a socket); policy (which numbers may be called, the record of
# callbacks) and sms (text messages through a GSM modem, the codes they
# carry) sit on the PC, for app and cli, policy on sms for the text's rules;
# cli (and src/main.cpp) sit on top and may use every layer.

set(allowed_pc     pc)
set(allowed_core   pc core)
set(allowed_serial pc core serial)
set(allowed_term   pc core serial term)
set(allowed_door   pc core serial term door)
set(allowed_app    pc core serial term door policy sms app)
set(allowed_policy pc sms policy)
set(allowed_sms    pc sms)
set(allowed_host   pc host)
set(allowed_sim    pc sim)
set(allowed_demo   pc sim host demo)
set(allowed_cli    pc core serial term door app policy sms host sim demo cli)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: SOURCE_DIR is not set")
endif()

file(GLOB layer_dirs LIST_DIRECTORIES true ${SOURCE_DIR}/src/*)
set(faults "")
foreach(dir ${layer_dirs})
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  get_filename_component(layer ${dir} NAME)
  if(NOT DEFINED allowed_${layer})
    string(APPEND faults "\n  src/${layer}/ is no known layer: give it a place in cmake/check_layers.cmake")
    continue()
  endif()
  file(GLOB_RECURSE files ${dir}/*.h ${dir}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "/")
        string(APPEND faults "\n  ${rel}: \"${header}\" names no layer")
        continue()
      endif()
      string(REGEX REPLACE "/.*" "" target "${header}")
      list(FIND allowed_${layer} ${target} found)
      if(found EQUAL -1)
        string(APPEND faults "\n  ${rel}: includes \"${header}\", above ${layer}/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes that go up a layer:${faults}")
endif()
message(STATUS "Every include under src/ goes down or stays in its layer")
