#pragma once
// The operator's view's files (src/shell/web), compiled into the program: nothing to
// install beside it, nothing fetched at run time.

namespace operatorview::web {
extern const char* const kIndexHtml;
extern const char* const kViewJs;
extern const char* const kViewCss;
}  // namespace operatorview::web
