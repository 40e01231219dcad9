// The registrations a new install starts with: banks A and B of the upper and lower manuals,
// classic drawbar settings with fitting percussion, vibrato and rotor, each named so the player
// can tell them apart.
#pragma once

#include "PresetData.h"

namespace FactoryPresets
{
// Bank 0 (A) or 1 (B) of the upper or lower manual; the pedals have none (empty slots).
PresetJson::BankSlots bank(ManualType manual, int bank);
} // namespace FactoryPresets
