// The program's version: the build's project version, the one number every part reports.
#pragma once

namespace AppVersion
{
const char* text();
} // namespace AppVersion
