// Rotor speeds (rpm) and time constants (s) of the rotary speaker's horn and drum, as the
// facade hands them to the engine and the console keeps them.
#pragma once

struct RotorSettings
{
    double hornSlowRpm, hornFastRpm, drumSlowRpm, drumFastRpm;
    double hornAccelerationS, hornDecelerationS, drumAccelerationS, drumDecelerationS;

    bool operator==(const RotorSettings& o) const
    {
        return hornSlowRpm == o.hornSlowRpm && hornFastRpm == o.hornFastRpm && drumSlowRpm == o.drumSlowRpm
               && drumFastRpm == o.drumFastRpm && hornAccelerationS == o.hornAccelerationS
               && hornDecelerationS == o.hornDecelerationS && drumAccelerationS == o.drumAccelerationS
               && drumDecelerationS == o.drumDecelerationS;
    }
    bool operator!=(const RotorSettings& o) const { return !(*this == o); }

    // The rotary speaker's own values, which every new engine starts with.
    static constexpr RotorSettings defaults() { return { 40.32, 423.36, 36.0, 357.3, 0.161, 0.321, 4.127, 1.371 }; }
};
