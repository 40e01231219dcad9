# The organ as an LV2 instrument: the engine and the console's control table inside a plugin
# bundle, built with its own copy of the JUCE modules (compiled for a plugin, not an application).
set(VELMORA_PLUGIN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/Source/plugin)
# A reserved domain that can never be anyone's, so the identifier is ours alone.
set(VELMORA_PLUGIN_URI "https://velmora.invalid/lv2/organ")

juce_add_plugin(VelmoraPlugin
    PRODUCT_NAME "Velmora"
    COMPANY_NAME "Velmora"
    PLUGIN_MANUFACTURER_CODE Vlmr
    PLUGIN_CODE Vorg
    FORMATS LV2
    LV2URI "${VELMORA_PLUGIN_URI}"
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(VelmoraPlugin PRIVATE
    ${VELMORA_PLUGIN_DIR}/VelmoraPlugin.cpp
    ${VELMORA_PLUGIN_DIR}/PluginControls.cpp
    ${VELMORA_PLUGIN_DIR}/PluginEditor.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/console/ControlTable.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/ui/ConsoleLookAndFeel.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/ui/widgets/ConsoleArtwork.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Source/ui/widgets/ConsoleWidgets.cpp)
target_include_directories(VelmoraPlugin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Source ${VELMORA_PLUGIN_DIR})
# Debian's plugin client sets a default identifier before it reads the generated one: every
# translation unit gets ours first.
target_compile_definitions(VelmoraPlugin PUBLIC
    JucePlugin_LV2URI="${VELMORA_PLUGIN_URI}"
    JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0)
target_link_libraries(VelmoraPlugin
    PRIVATE
        velmora_runtime velmora_flags
        juce::juce_audio_utils juce::juce_audio_processors
    PUBLIC
        juce::juce_recommended_config_flags)
set_target_properties(VelmoraPlugin PROPERTIES
    VISIBILITY_INLINES_HIDDEN TRUE C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)

# The bundle where hosts look for LV2 plugins under the prefix.
get_target_property(VELMORA_PLUGIN_BUNDLE VelmoraPlugin_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
install(DIRECTORY ${VELMORA_PLUGIN_BUNDLE} DESTINATION lib/lv2)
