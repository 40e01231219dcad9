# On Linux the framework keeps a refresh timer running for every window, 60 to 100 times a
# second, whether anything is to be drawn or not: on an organ left open and unplayed that
# timer was most of the program's idle work. The window module is compiled from a copy in
# the build folder in which the timer runs only while there is drawing to do (a repaint
# starts it again), and stops once the window's drawing image has been let go.
get_target_property(_refresh_module_path juce_gui_basics INTERFACE_JUCE_MODULE_PATH)
set(_refresh_module "${_refresh_module_path}/juce_gui_basics")
set(_refresh_copy_parent "${CMAKE_BINARY_DIR}/juce-patched")
set(_refresh_copy "${_refresh_copy_parent}/juce_gui_basics")
set(_refresh_file "native/juce_linux_Windowing.cpp")

if(NOT EXISTS "${_refresh_module}/${_refresh_file}")
    message(FATAL_ERROR "The window module's Linux file was not found at ${_refresh_module}/${_refresh_file}: "
        "this build expects Debian's JUCE 7.0.5 (package juce-modules-source).")
endif()
# Copied files keep their times and the patched one is rewritten only when its text changes,
# so that configuring again does not rebuild the module.
file(COPY "${_refresh_module}" DESTINATION "${_refresh_copy_parent}"
    PATTERN "juce_linux_Windowing.cpp" EXCLUDE)
file(READ "${_refresh_module}/${_refresh_file}" _refresh_text)

# Each change is made only where the expected text stands, else the set-up says which.
function(_refresh_replace name old new)
    string(FIND "${_refresh_text}" "${old}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "The window module differs from the JUCE 7.0.5 this build patches "
            "(${name} not found in ${_refresh_file}); install Debian's juce-modules-source 7.0.5.")
    endif()
    string(REPLACE "${old}" "${new}" replaced "${_refresh_text}")
    set(_refresh_text "${replaced}" PARENT_SCOPE)
endfunction()

_refresh_replace("the peer's repaint"
"            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
    }"
"        {
            repainter->repaint (area.getIntersection (bounds.withZeroOrigin()));
            wakeVBlankTimer();
        }
    }")
_refresh_replace("the refresh callback"
"        if (repainter != nullptr)
            repainter->dispatchDeferredRepaints();
    }"
"        if (repainter != nullptr)
        {
            repainter->dispatchDeferredRepaints();

            // Nothing left to draw and the image let go: the timer sleeps until a repaint.
            if (vBlankListeners.isEmpty() && repainter->isIdle())
                vBlankManager.stopTimer();
        }
    }

    void wakeVBlankTimer()
    {
        if (vBlankManager.isTimerRunning())
            return;

        updateVBlankTimer();

        if (! vBlankManager.isTimerRunning())
            vBlankManager.startTimerHz (100);
    }")
_refresh_replace("the repaint manager's state"
"        void repaint (Rectangle<int> area)
        {"
"        bool isIdle() const
        {
            return regionsNeedingRepaint.isEmpty() && image.isNull()
                && XWindowSystem::getInstance()->getNumPaintsPendingForWindow (peer.windowH) == 0;
        }

        void repaint (Rectangle<int> area)
        {")
file(WRITE "${_refresh_copy_parent}/juce_linux_Windowing.patched" "${_refresh_text}")
configure_file("${_refresh_copy_parent}/juce_linux_Windowing.patched" "${_refresh_copy}/${_refresh_file}" COPYONLY)

# The module's sources now come from the copy; its headers stay where they were (the same text).
get_target_property(_refresh_sources juce_gui_basics INTERFACE_SOURCES)
list(TRANSFORM _refresh_sources REPLACE "^${_refresh_module}/" "${_refresh_copy}/")
set_property(TARGET juce_gui_basics PROPERTY INTERFACE_SOURCES ${_refresh_sources})
