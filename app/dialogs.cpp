/*
 * Builds the dialog callbacks from Tk's own commands. Each one holds a reference to the
 * interpreter, so the interpreter must outlive the returned struct and its copies.
 */
#include "dialogs.h"

#include "tk_layer.h"

using tk::Obj;

namespace app {

Dialogs tk_dialogs(tk::Interp& interp) {
    Dialogs d;
    d.save_file = [&interp](const SaveRequest& req) -> std::optional<std::string> {
        std::vector<Obj> types;
        for (const auto& [name, pattern] : req.filetypes) types.push_back(Obj::list({name, pattern}));
        std::string answer = interp
                                 .call({"tk_getSaveFile", "-parent", ".", "-defaultextension", req.default_extension,
                                        "-filetypes", Obj::list(types)})
                                 .str();
        if (answer.empty()) return std::nullopt;
        return answer;
    };
    // The inner callback outlives this call, so it keeps its own copy of the icon pointer; that
    // pointer stays valid because both uses below pass string literals.
    auto box = [&interp](const char* icon) {
        return [&interp, icon](const std::string& title, const std::string& message) {
            interp.call({"tk_messageBox", "-parent", ".", "-icon", icon, "-type", "ok", "-title", title, "-message",
                         message});
        };
    };
    d.error = box("error");
    d.info = box("info");
    return d;
}

}  // namespace app
