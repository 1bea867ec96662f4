// The whole dialogue module: timing contract, word tables, line style checks,
// delivery reading, clip dialogue placement, script style repair and the
// script-level checks.
#pragma once

#include "app/dialogue/delivery.h"
#include "app/dialogue/issues.h"
#include "app/dialogue/line_style.h"
#include "app/dialogue/placement.h"
#include "app/dialogue/script_diagnostics.h"
#include "app/dialogue/script_check.h"
#include "app/dialogue/style_repair.h"
#include "app/dialogue/tables.h"
#include "app/dialogue/timing.h"
