// Presets and configuration snapshots against the console's state, both ways: plain functions,
// driven by the control table's preset and snapshot fields.
#pragma once

#include "ConfigurationSnapshot.h"
#include "ConsoleState.h"
#include "PresetData.h"

namespace ConsoleRecords
{
// A manual's registration as a preset record named "Custom <manual>".
PresetData capturePreset(const ConsoleState& state, ManualType manual);
// What recalling a preset on a manual changes: that manual's drawbars, the selector, the
// rotary switch, the manual's vibrato; on the upper manual the percussion (its three settings
// only with percussion on); the reverb unless the preset's mix is 0.
ControlBatch presetChanges(ManualType manual, const PresetData& preset);
// A manual's drawbars, as a preset or a drawbar page holds them.
ControlBatch drawbarChanges(ManualType manual, const std::array<int, PresetData::numDrawbars>& drawbars);

ConfigurationSnapshot captureSnapshot(const ConsoleState& state);
// Only what the snapshot holds; a missing section changes nothing.
ControlBatch snapshotChanges(const ConfigurationSnapshot& snapshot);
} // namespace ConsoleRecords
