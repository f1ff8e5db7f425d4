#pragma once
// The modal dialogs of the window behind one seam: the program uses Tk's own
// save-file dialog and message boxes, tests put canned answers in their place.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tk {
class Interp;
}

namespace app {

// What a save-file dialog is asked for.
struct SaveRequest {
    std::string default_extension;                              // ".json"
    std::vector<std::pair<std::string, std::string>> filetypes;  // ("JSON", "*.json")
};

struct Dialogs {
    // The chosen path; none when the user cancelled (an empty answer).
    std::function<std::optional<std::string>(const SaveRequest&)> save_file;
    // An error box (title, message), waiting for the user's OK.
    std::function<void(const std::string&, const std::string&)> error;
    // An information box (title, message), waiting for the user's OK.
    std::function<void(const std::string&, const std::string&)> info;
};

// The real dialogs, owned by the root window of `interp`.
Dialogs tk_dialogs(tk::Interp& interp);

}  // namespace app
