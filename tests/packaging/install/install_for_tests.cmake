# Installs this build into a folder of the tests (-DBINARY_DIR, -DPREFIX) and keeps that
# install's manifest as -DMANIFEST_OUT; the build's own install_manifest.txt (from a user's
# install) is put back as it was, so the uninstall target still removes the user's files.
set(manifest "${BINARY_DIR}/install_manifest.txt")
set(saved "${BINARY_DIR}/install_manifest.txt.before-tests")
file(REMOVE "${saved}")
if(EXISTS "${manifest}")
  file(RENAME "${manifest}" "${saved}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(EXISTS "${manifest}")
  file(RENAME "${manifest}" "${MANIFEST_OUT}")
endif()
if(EXISTS "${saved}")
  file(RENAME "${saved}" "${manifest}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${PREFIX} failed")
endif()
