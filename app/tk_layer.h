#pragma once
// The thin Tk layer: the only code that talks to the Tcl/Tk C API.
//
// It owns reference counting (`Obj`), calls made as argument vectors
// (`Interp::call`), C++ callbacks registered as Tcl commands (`Command`),
// setting variables with write traces (`Var`), cancellable one-shot timers
// (`Timers`), the one error boundary between C++ exceptions and Tcl errors,
// the background-error report, and photo images filled from pixel buffers.
// It knows nothing about the program's windows; `App` builds those on it.
//
// Rules that keep it safe: data never becomes script text (every word is its
// own Tcl_Obj, scripts for -command and bind are lists), no exception crosses
// a C frame, and every handle knows whether its interpreter is still alive.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tcl.h>


#include "errors.h"

namespace tk {

// ---- Objects ---------------------------------------------------------------

// Sole owner of one reference to a Tcl_Obj.
class Obj {
public:
    Obj() = default;
    // Takes a reference of its own to `o` (borrowed pointers stay valid).
    explicit Obj(Tcl_Obj* o);
    Obj(std::string_view text);
    Obj(const char* text) : Obj(std::string_view(text)) {}
    Obj(const std::string& text) : Obj(std::string_view(text)) {}
    Obj(int i);
    Obj(long i);
    Obj(long long i);
    Obj(double d);
    static Obj boolean(bool b);
    static Obj list(std::initializer_list<Obj> items);
    static Obj list(const std::vector<Obj>& items);

    Obj(const Obj& other);
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj other) noexcept;
    ~Obj();

    Tcl_Obj* get() const { return obj_; }
    bool empty_handle() const { return obj_ == nullptr; }
    // The text form, copied out at once.
    std::string str() const;
    // Conversions that fail with a toolkit error naming the text.
    int to_int(Tcl_Interp* interp) const;
    double to_double(Tcl_Interp* interp) const;
    bool to_bool(Tcl_Interp* interp) const;
    std::vector<Obj> elements(Tcl_Interp* interp) const;

private:
    Tcl_Obj* obj_ = nullptr;
};

using Args = std::vector<Obj>;

// ---- Errors ----------------------------------------------------------------

// A Tcl error seen from C++: the message, the error code, the call trace and
// the full return options, so that rethrowing it into Tcl loses nothing. An
// error that began as one of our own kinds keeps that kind's name.
class TclError : public errors::ToolkitError {
public:
    TclError(std::string message, std::string error_code, std::string error_info, Obj options,
             std::string kind);
    const char* kind() const noexcept override { return kind_.c_str(); }
    const std::string& error_code() const { return error_code_; }
    const std::string& error_info() const { return error_info_; }
    const Obj& options() const { return options_; }

private:
    std::string error_code_;
    std::string error_info_;
    Obj options_;
    std::string kind_;
};

// Throws TclError when `code` is not TCL_OK.
void check(Tcl_Interp* interp, int code);

// Runs `body`; a C++ exception becomes the interpreter's error (result,
// -errorcode {GUSTFOLD Kind}) and TCL_ERROR. Every trampoline goes through it.
int guarded(Tcl_Interp* interp, const std::function<void()>& body);

// For callbacks without a caller (timers, traces): runs `body` guarded and
// hands a failure to the background-error handler with `context` added to
// its call trace. The interpreter's own result is left as it was.
void run_in_background(Tcl_Interp* interp, const char* context, const std::function<void()>& body);

// The kind name of an error from its -errorcode list: ours, or "ToolkitError".
std::string kind_from_error_code(const std::string& error_code);

// The report of one error for standard error: a headline, the call trace
// when there is one, then the kind and the message.
std::string error_report(const std::string& headline, const std::string& kind, const std::string& message,
                         const std::string& trace);
// The same for any exception (our kinds, toolkit errors with their trace, or
// anything else as an internal error).
std::string error_report(const std::string& headline, const std::exception& e);

// ---- Interpreter -----------------------------------------------------------

// Shared by every handle: whether the interpreter still exists.
struct Life {
    Tcl_Interp* interp = nullptr;
    bool alive = true;
};

class Command;

class Interp {
public:
    // Tcl_FindExecutable, a new interpreter, Tcl_Init and Tk_Init, each
    // checked; `exit` replaced by destroying the root window; the background
    // error handler installed. The program calls it once; tests may make many.
    static std::unique_ptr<Interp> create(const char* argv0);
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    Tcl_Interp* raw() const { return interp_; }
    const std::shared_ptr<Life>& life() const { return life_; }

    // One command, every word its own object. Returns the result; a Tcl
    // error is thrown as TclError.
    Obj call(std::initializer_list<Obj> words);
    Obj call(const std::vector<Obj>& words);
    std::string text(std::initializer_list<Obj> words) { return call(words).str(); }

    // A new command under ::gustfold running `fn`; its name is the handle's.
    Command command(std::function<Obj(const Args&)> fn);
    Command command(std::function<void()> fn);

    // Pixels into the photo image `name`, which must exist. `channels` is 1
    // (grey), 2 (grey+alpha), 3 (RGB) or 4 (RGBA); rows are tightly packed.
    void put_photo(const std::string& name, const std::uint8_t* pixels, std::size_t size,
                   int width, int height, int channels);

    // Processes events until `done` answers true or the root window is gone.
    void run_until(const std::function<bool()>& done);
    // Tk's event loop until the last main window is destroyed.
    static void main_loop();
    // How many root windows exist (0 once the window was destroyed).
    static int main_windows();

private:
    explicit Interp(Tcl_Interp* interp);
    Tcl_Interp* interp_;
    std::shared_ptr<Life> life_;
    std::vector<Command> own_;  // exit and bgerror replacements
};

// ---- Commands --------------------------------------------------------------

// A C++ function registered as a Tcl command. The function lives in heap
// ClientData freed by the command's delete proc, so a script that renames or
// deletes the command cannot leave it dangling; destroying the handle deletes
// the command.
class Command {
public:
    Command() = default;
    Command(const std::shared_ptr<Life>& life, std::function<Obj(const Args&)> fn);
    Command(Command&& other) noexcept;
    Command& operator=(Command&& other) noexcept;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    ~Command();

    // The fully qualified name, as a word for -command or a bind script.
    const std::string& name() const { return name_; }
    bool exists() const { return token_ != nullptr; }

    struct Slot;

private:
    static void deleted(ClientData data);
    void release();
    std::shared_ptr<Life> life_;
    Tcl_Command token_ = nullptr;
    Slot* slot_ = nullptr;
    std::string name_;
};

// ---- Variables -------------------------------------------------------------

// A global Tcl variable made by the program, optionally with a write trace.
// The trace fires on every write, also of an unchanged text, after the new
// value is stored; an error inside it is reported in the background and never
// fails the write. A script that unsets the variable does not lose the trace.
class Var {
public:
    Var(const std::shared_ptr<Life>& life, std::string name, const Obj& initial);
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var();

    const std::string& name() const { return name_; }
    // The current value; an unset variable reads as the empty text.
    Obj get() const;
    std::string text() const { return get().str(); }
    // A boolean reading; a text Tcl cannot read as one is false.
    bool boolean() const;
    // Writes the value (and fires the trace); a failed write throws TclError.
    void set(const Obj& value);
    void set_bool(bool b) { set(Obj(b ? 1 : 0)); }

    // Attaches the write trace (one per variable; a second call replaces it).
    void on_write(std::function<void()> fn);

    struct Trace;

private:
    std::shared_ptr<Life> life_;
    std::string name_;
    Trace* trace_ = nullptr;
};

// ---- Timers ----------------------------------------------------------------

struct TimerId {
    std::uint64_t n = 0;
    friend bool operator==(TimerId, TimerId) = default;
};

// One-shot timers kept by id. A handler's entry is removed before it runs, so
// it may arm or cancel timers itself; cancelling an id that has fired or was
// cancelled does nothing; destroying the owner cancels what is pending.
class Timers {
public:
    explicit Timers(const std::shared_ptr<Life>& life) : life_(life) {}
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;
    ~Timers();

    TimerId after(int ms, std::function<void()> fn);
    void cancel(TimerId id);
    bool armed(TimerId id) const { return pending_.count(id.n) != 0; }
    std::size_t count() const { return pending_.size(); }

    struct Slot;
    // For the timer trampoline: the entry of a timer that is about to run.
    void forget(std::uint64_t id);

private:
    std::shared_ptr<Life> life_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, Slot*> pending_;
};

// ---- Events ----------------------------------------------------------------

// The fields of an X event that the program's bindings read. A field that the
// event type lacks (Tk substitutes "??") reads as 0.
struct Event {
    std::string widget;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int delta = 0;
};

// The bind script for `command`: the command word followed by the
// substitutions that fill an Event.
Obj event_script(const Command& command);
Event event_from_args(Tcl_Interp* interp, const Args& args);

}  // namespace tk
