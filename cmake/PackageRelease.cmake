# Packs a launcher release: the archive "QuorvaleLauncher-<version>-<platform>.zip" that holds
# exactly the program, named "QuorvaleLauncher.exe", and "README.txt", and beside it the JSON line
# that the launcher server answers "/api/launcher-update" with (version, url, sha256, size; the
# url is the archive's path under "/download/launcher/" on the server). Run as a script:
#   cmake -DEXECUTABLE=... -DREADME=... -DVERSION=0.1.2 -DPLATFORM=windows-x64 \
#         -DOUTPUT_DIR=... -P cmake/PackageRelease.cmake
# The entries are in a fixed order with a fixed modification time.
cmake_minimum_required(VERSION 3.25)

foreach(name EXECUTABLE README VERSION PLATFORM OUTPUT_DIR)
  if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
    message(FATAL_ERROR "PackageRelease: ${name} is not given")
  endif()
endforeach()
# The self-update accepts only a program whose version record reads major.minor.patch.
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "PackageRelease: version ${VERSION} is not major.minor.patch")
endif()
if(NOT PLATFORM MATCHES "^[a-z0-9]+-[a-z0-9]+$")
  message(FATAL_ERROR "PackageRelease: platform ${PLATFORM} is not like windows-x64")
endif()
foreach(file "${EXECUTABLE}" "${README}")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "PackageRelease: ${file} is not a file")
  endif()
endforeach()
# The launcher refuses a release whose readme is empty or larger than 1 MiB.
file(SIZE "${README}" readme_size)
if(readme_size EQUAL 0 OR readme_size GREATER 1048576)
  message(FATAL_ERROR "PackageRelease: ${README} must hold 1 byte to 1 MiB, not ${readme_size}")
endif()

set(name "QuorvaleLauncher-${VERSION}-${PLATFORM}")
set(contents "${OUTPUT_DIR}/${name}")
set(archive "${OUTPUT_DIR}/${name}.zip")
file(REMOVE_RECURSE "${contents}")
file(REMOVE "${archive}" "${OUTPUT_DIR}/${name}.json")
file(MAKE_DIRECTORY "${contents}")
file(COPY_FILE "${EXECUTABLE}" "${contents}/QuorvaleLauncher.exe")
file(COPY_FILE "${README}" "${contents}/README.txt")
# The program stays executable where the system has such a permission.
file(CHMOD "${contents}/QuorvaleLauncher.exe"
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD "${contents}/README.txt" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${archive}" --format=zip "--mtime=2024-01-01 00:00:00 UTC"
          QuorvaleLauncher.exe README.txt
  WORKING_DIRECTORY "${contents}"
  RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "PackageRelease: cannot write ${archive}")
endif()
file(REMOVE_RECURSE "${contents}")

file(SHA256 "${archive}" sha256)
file(SIZE "${archive}" size)
set(line "{\"version\":\"${VERSION}\",\"url\":\"/download/launcher/${name}.zip\",\"sha256\":\"${sha256}\",\"size\":${size}}")
file(WRITE "${OUTPUT_DIR}/${name}.json" "${line}\n")
message(STATUS "${archive}")
message(STATUS "${line}")
