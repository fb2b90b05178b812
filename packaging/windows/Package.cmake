# SPDX-License-Identifier: MIT
# Run by the windows-installer target: installs the build into STAGE, lists its files for the
# installer and the uninstaller, runs makensis, and zips the same folder as the portable copy.
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${STAGE}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# The debug information stays in the build: it would make the download four times larger.
file(GLOB_RECURSE binaries "${STAGE}/*.exe" "${STAGE}/*.dll")
execute_process(COMMAND "${STRIP}" --strip-debug ${binaries} COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE files RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT files)
set(install "!macro VokInstallFiles\n")
set(uninstall "!macro VokUninstallFiles\n")
set(folders "")
set(size 0)
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  string(REPLACE "/" "\\" wfolder "${folder}")
  string(REPLACE "/" "\\" wfile "${file}")
  if(folder)
    string(APPEND install "  SetOutPath \"$INSTDIR\\${wfolder}\"\n")
  else()
    string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
  endif()
  string(APPEND install "  File \"${STAGE}/${file}\"\n")
  string(APPEND uninstall "  Delete \"$INSTDIR\\${wfile}\"\n")
  if(folder)
    list(APPEND folders "${wfolder}")
  endif()
  file(SIZE "${STAGE}/${file}" bytes)
  math(EXPR size "${size} + ${bytes}")
endforeach()
list(REMOVE_DUPLICATES folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  string(APPEND uninstall "  RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
string(APPEND install "!macroend\n")
string(APPEND uninstall "!macroend\n")
file(WRITE "${BUILD}/windows-files.nsh" "${install}${uninstall}")
math(EXPR size_kb "(${size} + 1023) / 1024")

execute_process(COMMAND "${MAKENSIS}" -V2 -DVERSION=${VERSION} -DSTAGE=${STAGE} -DFILES=${BUILD}/windows-files.nsh
                        -DOUTFILE=${SETUP} -DSIZE_KB=${size_kb} "${SCRIPT}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# The portable zip holds the same files under one folder named for the program.
get_filename_component(portable_dir "${STAGE}" DIRECTORY)
set(top "${portable_dir}/Restore Vok")
file(REMOVE_RECURSE "${top}")
file(COPY "${STAGE}/" DESTINATION "${top}")
file(REMOVE "${PORTABLE}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${PORTABLE}" --format=zip "Restore Vok"
                WORKING_DIRECTORY "${portable_dir}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${top}")
