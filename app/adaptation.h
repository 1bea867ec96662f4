// The adaptation module of step 2, one header per part: strength tiers,
// source fingerprints and amount replacement, the setting plan's repair and
// check, and the tidy-draft acceptance.
#pragma once

#include "app/adaptation/fingerprints.h"
#include "app/adaptation/setting_plan.h"
#include "app/adaptation/tidy_draft.h"
#include "app/adaptation/tiers.h"
