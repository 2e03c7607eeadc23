// The pages the page bridge answers: only those of the platform's page server (the deployment
// setting webServer). The browser reaches any address a link or a redirect leads to, and every
// page it shows gets the bridge as its external object, so each script call and each page
// function is checked against the address of the document shown.
#pragma once

#include <string>

// True when the address is http or https with exactly the host (letter case aside) and port of
// webServer; a port not named is the scheme's own (80, 443). User information, another port or
// a longer host does not match; neither does any other scheme ("about:blank", "file:").
bool IsPlatformPage(const std::wstring& url);

// The origin of an address for a debug line: its scheme and host part, or the first characters
// of an address without one. Never the path, the query or user information.
std::string PageOriginText(const std::wstring& url);
