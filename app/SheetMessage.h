#pragma once

#include "app/URLLink.h"

#include <QString>

#include <optional>

// What the scan side hands to the progress and message sheets; every part is optional.
struct SheetMessage
{
    std::optional<QString> title {};
    std::optional<QString> message {};
    // A fraction from 0.0 to 1.0.
    std::optional<double> progress {};
    bool enableCancelButton = false;
    std::optional<URLLink> urlLink {};
    // The message sheet's Touch Bar context.
    int touchBarContext = 0;
};
