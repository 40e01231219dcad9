// A slider whose drags move in whole steps while values set in code stay exact, so a default
// or a loaded value that falls between steps is kept as it is until the user moves it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

class SteppedSlider : public juce::Slider
{
public:
    explicit SteppedSlider(double stepSize = 0.0) : step(stepSize) {}
    void setStep(double stepSize) { step = stepSize; }
    double snapValue(double attempted, DragMode mode) override
    {
        return mode == notDragging || step <= 0.0 ? attempted : step * std::round(attempted / step);
    }

private:
    double step;
};
