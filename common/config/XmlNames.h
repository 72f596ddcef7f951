#pragma once
// Names the station's XML files share.

// The value of the xmlns:Dyx declaration that the update catalogue's root and every
// upgrade-log entry carry; nothing reads it back.
inline constexpr const char* kDyxNamespace = "http://www.varrowkelmin.com/Dyx";
