# JUCE modules compiled once into one static library that the application,
# the tools and the application tests share.
find_package(JUCE CONFIG REQUIRED)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include(${CMAKE_CURRENT_LIST_DIR}/juce_linux_refresh.cmake)
endif()

add_library(velmora_juce STATIC)
target_link_libraries(velmora_juce
    PRIVATE
        juce::juce_core juce::juce_events juce::juce_data_structures
        juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
        juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_devices
    PUBLIC
        juce::juce_recommended_config_flags)
target_compile_definitions(velmora_juce PUBLIC
    JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0 JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0
    JUCE_STANDALONE_APPLICATION=1 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_ALSA=1 JUCE_JACK=0 JUCE_USE_XRANDR=1 JUCE_USE_XINERAMA=1)
# Consumers see the module headers and definitions without compiling the modules again.
target_compile_definitions(velmora_juce INTERFACE $<TARGET_PROPERTY:velmora_juce,COMPILE_DEFINITIONS>)
target_include_directories(velmora_juce INTERFACE $<TARGET_PROPERTY:velmora_juce,INCLUDE_DIRECTORIES>)
set_target_properties(velmora_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
