# Installing: the programs, their manual pages (made from the user guide at
# build time) and the documentation, so that an installed suite runs from
# anywhere; and a Debian package through CPack.
include(GNUInstallDirs)

set(KSX_VERSION 2.0.0)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/src/cli.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  KSX_VERSION="${KSX_VERSION}"
  KSX_DOC_DIR="${CMAKE_INSTALL_FULL_DOCDIR}"
  KSX_SOURCE_GUIDE="${CMAKE_SOURCE_DIR}/docs/USER-GUIDE.md")

add_executable(kesname tools/kesname/main.cpp)
target_link_libraries(kesname PRIVATE ksx_platform)

# The manual pages: one generator, one guide.
add_executable(mangen tools/mangen/mangen.cpp)
set(KSX_GUIDE ${CMAKE_SOURCE_DIR}/docs/USER-GUIDE.md)
set(KSX_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(ksx_man_pages)
function(ksx_man name summary synopsis)
  set(out ${KSX_MAN_DIR}/${name}.1)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KSX_MAN_DIR}
    COMMAND mangen ${KSX_GUIDE} ${out} ${name} 1 "${summary}" "${synopsis}"
    DEPENDS mangen ${KSX_GUIDE}
    COMMENT "Manual page ${name}.1"
    VERBATIM)
  set(ksx_man_pages ${ksx_man_pages} ${out} PARENT_SCOPE)
endfunction()
ksx_man(kessave "back up DOS drives into a backup set" "JOB.KSX [/C:colours] | --help | --version")
ksx_man(kesload "restore, compare, preview or list a backup set" "JOB.KSX [/C:colours] | --help | --version")
ksx_man(keshand "run a Kestrix engine for the front end" "FRONTEND SWITCHES ENGINE CONFIG [COLOURS] | --help | --version")
ksx_man(kesname "show the DOS names of host files and the host names of DOS paths" "[--dos|--host] PATH... | --help | --version")
add_custom_target(man ALL DEPENDS ${ksx_man_pages})

set(ksx_programs kessave kesload keshand kesname)
foreach(p kestrix kesdisk)
  if(TARGET ${p})
    list(APPEND ksx_programs ${p})
  endif()
endforeach()
install(TARGETS ${ksx_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ksx_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/USER-GUIDE.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS)

set(CPACK_PACKAGE_NAME kestrix)
set(CPACK_PACKAGE_VERSION ${KSX_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrix developers <kestrix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS-era backup and restore suite running natively on Linux")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# The newcomer tests read the manual pages, run kesname and install a copy.
if(TARGET test_newcomer)
  add_dependencies(test_newcomer man kesname)
  target_compile_definitions(test_newcomer PRIVATE KSX_CMAKE="${CMAKE_COMMAND}")
endif()
