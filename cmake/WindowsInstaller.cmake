# Builds the Windows installer, an MSI, with wixl and msibuild (msitools) from a folder holding
# the files of the box, MAPCOMP_WINDOWS_SHIPPED (ShippedFiles.cmake): tool/windows/mapcomp.wxs
# includes the File elements written here from that list. Two ways in:
#
#   - as CPack's External generator script (Packaging.cmake), on the files CPack staged for the
#     zip; the MSI goes beside the zip;
#   - as a script, for example to make an older release to test upgrading over:
#       cmake -DSTAGE_DIR=<files> -DVERSION=<x.y.z> -DOUTPUT=<file.msi> \
#             -P cmake/WindowsInstaller.cmake
#
# The product and package codes are name-based UUIDs of the version and the files' contents, and
# with SOURCE_DATE_EPOCH set, wixl and msibuild run under faketime at that moment, so the MSI's
# own times are that too: the same files and version give the same bytes.
#
# wixl writes everything but two tables, added afterwards:
#   Environment  our folder at the end of the user's PATH; Windows Installer removes that part
#                alone on uninstall ("=-" set, remove on uninstall; "[~];" append)
#   Upgrade      as wixl's MajorUpgrade, but with the maximum version included, so a rebuild of
#                the installed version replaces it instead of making a second entry in Apps

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/ShippedFiles.cmake")

# The same for every release: how a newer package finds the installed one.
set(MAPCOMP_MSI_UPGRADE_CODE "{073AD2A3-4985-4319-BD4E-38B429F347BD}")

function(mapcomp_build_msi stage_dir version output)
  foreach(tool wixl msibuild)
    find_program(MAPCOMP_${tool} ${tool})
    if(NOT MAPCOMP_${tool})
      message(FATAL_ERROR "The Windows installer needs ${tool}: apt-get install wixl msitools")
    endif()
  endforeach()
  get_filename_component(work "${output}" DIRECTORY)
  set(work "${work}/msi-tables")
  file(MAKE_DIRECTORY "${work}")

  # Any change of a file or of the version makes new codes (a new product to Windows Installer,
  # which the Upgrade table replaces); the same ones make the same codes.
  mapcomp_shipped_names(names MAPCOMP_WINDOWS_SHIPPED)
  set(contents "${version}")
  set(file_elements "")
  foreach(name IN LISTS names)
    file(SHA256 "${stage_dir}/${name}" sum)
    string(APPEND contents " ${name}=${sum}")
    string(APPEND file_elements
      "  <File Id=\"${name}\" Name=\"${name}\" Source=\"$(var.StageDir)/${name}\"/>\n")
  endforeach()
  file(WRITE "${work}/mapcomp-files.wxi"
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Include>\n${file_elements}</Include>\n")
  string(REGEX REPLACE "[{}]" "" namespace "${MAPCOMP_MSI_UPGRADE_CODE}")
  string(UUID product_code NAMESPACE "${namespace}" NAME "product ${contents}"
         TYPE SHA1 UPPER)
  string(UUID package_code NAMESPACE "${namespace}" NAME "package ${contents}"
         TYPE SHA1 UPPER)

  # The MSI records when it was made (summary information, the cabinet's file times).
  set(at_build_time "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    find_program(MAPCOMP_faketime faketime)
    if(NOT MAPCOMP_faketime)
      message(FATAL_ERROR "SOURCE_DATE_EPOCH is set, so the installer is made at that time, "
                          "which needs faketime: apt-get install faketime")
    endif()
    # An absolute time without "@": the clock stands still there.
    execute_process(COMMAND date -u -d "@$ENV{SOURCE_DATE_EPOCH}" "+%Y-%m-%d %H:%M:%S"
                    OUTPUT_VARIABLE moment OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    set(at_build_time env TZ=UTC "${MAPCOMP_faketime}" -f "${moment}")
  endif()

  # wixl takes the files' paths relative to where it runs.
  get_filename_component(output "${output}" ABSOLUTE)
  execute_process(
    COMMAND ${at_build_time} "${MAPCOMP_wixl}" --arch x64 -I "${work}"
            -D "ProductCode=${product_code}" -D "PackageCode=${package_code}" -D StageDir=. -D "Version=${version}"
            -D "UpgradeCode=${MAPCOMP_MSI_UPGRADE_CODE}" -o "${output}"
            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tool/windows/mapcomp.wxs"
    WORKING_DIRECTORY "${stage_dir}"
    COMMAND_ERROR_IS_FATAL ANY)

  # Tables in msidb's text form: names, types, table name and key, then the rows.
  set(tab "\t")
  file(WRITE "${work}/Environment.idt"
    "Environment${tab}Name${tab}Value${tab}Component_\n"
    "s72${tab}l255${tab}L255${tab}s72\n"
    "Environment${tab}Environment\n"
    "UserPath${tab}=-PATH${tab}[~];[INSTALLDIR]${tab}Program\n")
  file(WRITE "${work}/Upgrade.idt"
    "UpgradeCode${tab}VersionMin${tab}VersionMax${tab}Language${tab}Attributes${tab}Remove"
    "${tab}ActionProperty\n"
    "s38${tab}S20${tab}S20${tab}S255${tab}i4${tab}S255${tab}s72\n"
    "Upgrade${tab}UpgradeCode${tab}VersionMin${tab}VersionMax${tab}Language${tab}Attributes\n"
    # 1 + 512: migrate features, maximum included
    "${MAPCOMP_MSI_UPGRADE_CODE}${tab}${tab}${version}${tab}${tab}513${tab}${tab}"
    "WIX_UPGRADE_DETECTED\n"
    # 2: only detect a newer one, which stops the install with the downgrade message
    "${MAPCOMP_MSI_UPGRADE_CODE}${tab}${version}${tab}${tab}${tab}2${tab}${tab}"
    "WIX_DOWNGRADE_DETECTED\n")
  execute_process(
    COMMAND ${at_build_time} "${MAPCOMP_msibuild}" "${output}" -i "${work}/Environment.idt"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND ${at_build_time} "${MAPCOMP_msibuild}" "${output}" -i "${work}/Upgrade.idt"
    COMMAND_ERROR_IS_FATAL ANY)
  # The standard places of the two environment actions in the sequence.
  execute_process(
    COMMAND ${at_build_time} "${MAPCOMP_msibuild}" "${output}" -q
            "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND ${at_build_time} "${MAPCOMP_msibuild}" "${output}" -q
            "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    COMMAND_ERROR_IS_FATAL ANY)
  # Every msibuild run saves the package under a new random package code (the summary's revision
  # number); the last step sets it back to ours, keeping the subject, author and template.
  find_program(MAPCOMP_msiinfo msiinfo REQUIRED)
  execute_process(COMMAND "${MAPCOMP_msiinfo}" suminfo "${output}"
                  OUTPUT_VARIABLE summary COMMAND_ERROR_IS_FATAL ANY)
  foreach(field Subject Author Template)
    if(NOT summary MATCHES "(^|\n)${field}: ([^\n]*)")
      message(FATAL_ERROR "msiinfo suminfo ${output} shows no ${field}:\n${summary}")
    endif()
    set(${field} "${CMAKE_MATCH_2}")
  endforeach()
  execute_process(
    COMMAND ${at_build_time} "${MAPCOMP_msibuild}" "${output}"
            -s "${Subject}" "${Author}" "${Template}" "{${package_code}}"
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(CPACK_TEMPORARY_DIRECTORY)
  # CPack's External generator: the staged files are in CPACK_TEMPORARY_DIRECTORY.
  set(msi "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_MAPCOMP_MSI_NAME}")
  mapcomp_build_msi("${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_PACKAGE_VERSION}" "${msi}")
  set(CPACK_EXTERNAL_BUILT_PACKAGES "${msi}")
elseif(CMAKE_SCRIPT_MODE_FILE)
  foreach(variable STAGE_DIR VERSION OUTPUT)
    if(NOT ${variable})
      message(FATAL_ERROR "WindowsInstaller.cmake: pass -D${variable}=...")
    endif()
  endforeach()
  mapcomp_build_msi("${STAGE_DIR}" "${VERSION}" "${OUTPUT}")
endif()
