/*
 * Defines the shared target record and its partial and full resets.
 */
#include "isp/target.h"

IdentifiedTarget identified_target = {nullptr, {}};

void forget_identified_chip() { identified_target.chip = nullptr; }

void reset_identification() { identified_target = IdentifiedTarget{nullptr, {}}; }
