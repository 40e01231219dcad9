# The application: every class of the application side in one static library that the
# application tests link, plus the executable holding only the entry point.
set(VELMORA_APP_MAIN ${CMAKE_CURRENT_SOURCE_DIR}/Source/ui/Main.cpp)
file(GLOB_RECURSE VELMORA_APP_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/runtime/[A-Z]*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/persistence/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/console/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/midi/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/remote/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/startup/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/i18n/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/ui/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/recording/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/platform/ui/*.cpp)
list(REMOVE_ITEM VELMORA_APP_SOURCES ${VELMORA_APP_MAIN})
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/Source/ui/AppVersion.cpp PROPERTIES
    COMPILE_DEFINITIONS VELMORA_VERSION="${PROJECT_VERSION}")

add_library(velmora_app STATIC ${VELMORA_APP_SOURCES})
target_include_directories(velmora_app PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}/Source
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/runtime
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/persistence
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/ui)
# Debian's JUCE decodes images with the system's PNG and JPEG libraries; the pairing dialog
# draws its QR code with qrcodegen.
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
target_link_libraries(velmora_app PUBLIC velmora_runtime velmora_juce juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PRIVATE velmora_flags PkgConfig::QRCODEGEN)
# The JACK MIDI input talks to the JACK server itself (libjack-jackd2-dev).
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
target_link_libraries(velmora_app PRIVATE PkgConfig::JACK)
set_target_properties(velmora_app PROPERTIES
    VISIBILITY_INLINES_HIDDEN TRUE C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)

add_executable(Velmora ${VELMORA_APP_MAIN})
target_link_libraries(Velmora PRIVATE velmora_app velmora_flags)

# The application test launches the built program and finds, photographs and closes its
# window through Xlib; its target exists only once tests/ has been processed.
find_package(X11 REQUIRED)
function(velmora_wire_application_test)
    if(TARGET app_application_test)
        add_dependencies(app_application_test Velmora)
        target_link_libraries(app_application_test PRIVATE X11::X11 PkgConfig::JACK)
        target_compile_definitions(app_application_test PRIVATE VELMORA_APP_PATH="$<TARGET_FILE:Velmora>")
    endif()
endfunction()
cmake_language(DEFER CALL velmora_wire_application_test)

# The files the program opens beside itself (the user manual, and what ships with it), next to
# the executable in the build folder as under the install prefix.
add_custom_command(TARGET Velmora POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/resources $<TARGET_FILE_DIR:Velmora>/resources
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_CURRENT_SOURCE_DIR}/languages $<TARGET_FILE_DIR:Velmora>/languages
    COMMENT "Copying the resources and languages next to Velmora")
include(GNUInstallDirs)
install(TARGETS Velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/resources PATTERN desktop EXCLUDE)
install(DIRECTORY languages/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/languages)
install(FILES resources/desktop/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/desktop/velmora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
