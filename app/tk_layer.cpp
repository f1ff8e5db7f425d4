/*
 * Wraps the Tcl/Tk C library in C++ handles that own what they register, and carries errors across
 * the border both ways. Calls into Tcl go through Interp::call, where check turns a failure into a
 * TclError. Calls from Tcl arrive in dispatch, trace_proc and timer_fired, which run the C++
 * callback under guarded so that its exception becomes a Tcl error. Commands, variables and timers
 * share the interpreter's Life, whose alive flag says whether Tcl may still be called.
 * Interp::create comes first, since it makes the interpreter and that Life.
 */
#include "tk_layer.h"

#include <atomic>
#include <cstdio>
#include <limits>
#include <utility>

#include <tk.h>

namespace tk {

namespace {

// Tcl finds a trace to remove by its flags, procedure and data together, so setting and removing
// must use this same value.
constexpr int TRACE_FLAGS = TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS;

// Counts across all interpreters, so no two callback commands get the same generated name.
std::atomic<std::uint64_t> command_counter{0};

// Gives an empty text for a null dictionary, a missing key or a value that is no dictionary. The
// null interpreter passed to the lookup keeps a failure from overwriting the current result. The
// value found is only borrowed from the dictionary, so its bytes are copied out.
std::string dict_text(Tcl_Obj* dict, const char* key) {
    if (dict == nullptr) return {};
    Tcl_Obj* k = Tcl_NewStringObj(key, -1);
    Tcl_IncrRefCount(k);
    Tcl_Obj* v = nullptr;
    std::string out;
    if (Tcl_DictObjGet(nullptr, dict, k, &v) == TCL_OK && v != nullptr) {
        int len = 0;
        const char* s = Tcl_GetStringFromObj(v, &len);
        out.assign(s, static_cast<std::size_t>(len));
    }
    Tcl_DecrRefCount(k);
    return out;
}

}  // namespace

// ---- Obj ---------------------------------------------------------------------

Obj::Obj(Tcl_Obj* o) : obj_(o) {
    // A new Tcl object starts with a count of zero, so this makes the handle its owner; for an
    // object Tcl already holds, it adds one more share.
    if (obj_) Tcl_IncrRefCount(obj_);
}

Obj::Obj(std::string_view text) {
    // Tcl keeps a NUL character as the two bytes C0 80 inside its strings.
    std::string modified;
    if (text.find('\0') != std::string_view::npos) {
        for (char c : text) {
            if (c == '\0')
                modified += "\xC0\x80";
            else
                modified += c;
        }
        text = modified;
    }
    // Measured after the NUL expansion, because Tcl takes the byte length as an int: "a", NUL, "b"
    // is three characters but four bytes here.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw errors::ToolkitError("text too long for the toolkit");
    obj_ = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    Tcl_IncrRefCount(obj_);
}

Obj::Obj(int i) : obj_(Tcl_NewIntObj(i)) { Tcl_IncrRefCount(obj_); }
// Goes through Tcl's wide integer, which holds at least 64 bits, so large values are not cut to an
// int.
Obj::Obj(long i) : obj_(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(i))) { Tcl_IncrRefCount(obj_); }
Obj::Obj(long long i) : obj_(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(i))) { Tcl_IncrRefCount(obj_); }
Obj::Obj(double d) : obj_(Tcl_NewDoubleObj(d)) { Tcl_IncrRefCount(obj_); }

Obj Obj::boolean(bool b) { return Obj(Tcl_NewBooleanObj(b ? 1 : 0)); }

Obj Obj::list(std::initializer_list<Obj> items) {
    return list(std::vector<Obj>(items));
}

Obj Obj::list(const std::vector<Obj>& items) {
    std::vector<Tcl_Obj*> raw;
    raw.reserve(items.size());
    // An empty handle becomes an empty text element, so positions in the list stay the same. The
    // list takes its own reference to each element.
    for (const Obj& o : items) raw.push_back(o.get() ? o.get() : Tcl_NewObj());
    return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}

Obj::Obj(const Obj& other) : obj_(other.obj_) {
    if (obj_) Tcl_IncrRefCount(obj_);
}

Obj::Obj(Obj&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}

// The argument is taken by value, so it is already a copy or a moved handle. After the swap it
// releases the old object, which also makes self-assignment work.
Obj& Obj::operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
}

Obj::~Obj() {
    if (obj_) Tcl_DecrRefCount(obj_);
}

// Undoes the NUL encoding of the text constructor, so a text with NUL characters comes back with
// its original length. An empty handle gives an empty text.
std::string Obj::str() const {
    if (!obj_) return {};
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj_, &len);
    std::string out(s, static_cast<std::size_t>(len));
    for (std::size_t at = out.find("\xC0\x80"); at != std::string::npos; at = out.find("\xC0\x80", at + 1))
        out.replace(at, 2, 1, '\0');
    return out;
}

namespace {
// With an interpreter, check throws a TclError made from its current result. Without one the
// message is built here, such as: expected integer but got "abc".
[[noreturn]] void conversion_failed(Tcl_Interp* interp, const Obj& o, const char* what) {
    if (interp) check(interp, TCL_ERROR);
    throw errors::ToolkitError("expected " + std::string(what) + " but got \"" + o.str() + "\"");
}
}  // namespace

int Obj::to_int(Tcl_Interp* interp) const {
    int v = 0;
    if (!obj_ || Tcl_GetIntFromObj(interp, obj_, &v) != TCL_OK) conversion_failed(interp, *this, "integer");
    return v;
}

double Obj::to_double(Tcl_Interp* interp) const {
    double v = 0;
    if (!obj_ || Tcl_GetDoubleFromObj(interp, obj_, &v) != TCL_OK) conversion_failed(interp, *this, "number");
    return v;
}

// Accepts Tcl's own spellings of a truth value, such as yes, off, true and 0.
bool Obj::to_bool(Tcl_Interp* interp) const {
    int v = 0;
    if (!obj_ || Tcl_GetBooleanFromObj(interp, obj_, &v) != TCL_OK) conversion_failed(interp, *this, "boolean");
    return v != 0;
}

// Tcl returns a pointer into the list's own storage, which may go away when the list changes. Each
// element is therefore wrapped in a handle with its own reference. An empty handle counts as an
// empty list.
std::vector<Obj> Obj::elements(Tcl_Interp* interp) const {
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (!obj_) return {};
    if (Tcl_ListObjGetElements(interp, obj_, &n, &items) != TCL_OK) conversion_failed(interp, *this, "list");
    std::vector<Obj> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.emplace_back(items[i]);
    return out;
}

// ---- Errors ------------------------------------------------------------------

TclError::TclError(std::string message, std::string error_code, std::string error_info, Obj options,
                   std::string kind)
    : errors::ToolkitError(std::move(message)),
      error_code_(std::move(error_code)),
      error_info_(std::move(error_info)),
      options_(std::move(options)),
      kind_(std::move(kind)) {}

// Reads back the code that guarded writes: "GUSTFOLD MemoryError" gives "MemoryError". The bare
// prefix with nothing after it counts as a toolkit error.
std::string kind_from_error_code(const std::string& error_code) {
    // Our own errors carry {GUSTFOLD Kind}; everything else is the toolkit's.
    const std::string prefix = "GUSTFOLD ";
    if (error_code.compare(0, prefix.size(), prefix) == 0 && error_code.size() > prefix.size())
        return error_code.substr(prefix.size());
    return "ToolkitError";
}

// Copies the message, code and call trace out of the interpreter before throwing, since the next
// Tcl call may overwrite them. The options are moved into the exception last, after both texts
// have been read from them.
void check(Tcl_Interp* interp, int code) {
    if (code == TCL_OK) return;
    Obj options(Tcl_GetReturnOptions(interp, code));
    std::string message = Obj(Tcl_GetObjResult(interp)).str();
    std::string code_text = dict_text(options.get(), "-errorcode");
    std::string info = dict_text(options.get(), "-errorinfo");
    std::string kind = kind_from_error_code(code_text);
    throw TclError(std::move(message), std::move(code_text), std::move(info), std::move(options),
                   std::move(kind));
}

// Runs C++ code called from Tcl and answers a Tcl result code, because an exception must not
// unwind through Tcl's C frames. The kind travels in the error code, where kind_from_error_code
// finds it again, so an error can cross Tcl and still be reported under its own kind. The TclError
// branch stands first because it alone has return options to hand back.
int guarded(Tcl_Interp* interp, const std::function<void()>& body) {
    auto fail = [interp](const char* kind, const char* message) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
        Tcl_Obj* code[2] = {Tcl_NewStringObj("GUSTFOLD", -1), Tcl_NewStringObj(kind, -1)};
        Tcl_SetObjErrorCode(interp, Tcl_NewListObj(2, code));
        return TCL_ERROR;
    };
    try {
        body();
        return TCL_OK;
    } catch (const TclError& e) {
        // A Tcl error passing through C++ keeps its code and call trace.
        if (!e.options().empty_handle()) {
            Tcl_SetReturnOptions(interp, e.options().get());
        }
        // Set after the options, so the exception's message is the final result whatever the
        // options call left there.
        Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
        return TCL_ERROR;
    } catch (const errors::Error& e) {
        return fail(e.kind(), e.what());
    } catch (const std::bad_alloc&) {
        return fail("MemoryError", "out of memory");
    } catch (const std::exception& e) {
        return fail("InternalError", e.what());
    } catch (...) {
        return fail("InternalError", "unknown error");
    }
}

// For callbacks with no caller that could take an error, such as timers and write traces. An error
// is passed to Tcl's background handler with the context added to its call trace. Saving and
// restoring the state keeps a script that was interrupted by a trace from seeing a changed result.
// Preserving the interpreter keeps its memory valid even when the body deletes it.
void run_in_background(Tcl_Interp* interp, const char* context, const std::function<void()>& body) {
    Tcl_Preserve(interp);
    if (!Tcl_InterpDeleted(interp)) {
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
        int code = guarded(interp, body);
        if (code == TCL_ERROR && !Tcl_InterpDeleted(interp)) {
            Tcl_AddErrorInfo(interp, "\n    ");
            Tcl_AddErrorInfo(interp, context);
            Tcl_BackgroundException(interp, code);
        }
        Tcl_RestoreInterpState(interp, state);
    }
    Tcl_Release(interp);
}

// TclError is tested first because it is the type that brings a call trace; an exception of a
// foreign type is reported as InternalError.
std::string error_report(const std::string& headline, const std::exception& e) {
    if (const auto* t = dynamic_cast<const TclError*>(&e)) return error_report(headline, t->kind(), t->what(), t->error_info());
    if (const auto* g = dynamic_cast<const errors::Error*>(&e)) return error_report(headline, g->kind(), g->what(), "");
    return error_report(headline, "InternalError", e.what(), "");
}

std::string error_report(const std::string& headline, const std::string& kind, const std::string& message,
                         const std::string& trace) {
    std::string out = headline + "\n";
    // Each trace line is indented by two spaces, and an empty trace leaves out the whole section,
    // heading included. The kind and message come last.
    if (!trace.empty()) {
        out += "Call trace:\n";
        std::size_t start = 0;
        while (start <= trace.size()) {
            std::size_t end = trace.find('\n', start);
            if (end == std::string::npos) end = trace.size();
            out += "  " + trace.substr(start, end - start) + "\n";
            start = end + 1;
        }
    }
    out += kind + ": " + message + "\n";
    return out;
}

// ---- Commands ----------------------------------------------------------------

struct Command::Slot {
    std::shared_ptr<std::function<Obj(const Args&)>> fn;
    // The handle to clear when Tcl deletes the command by itself; null while release is doing the
    // deleting.
    Command* owner;
};

namespace {

int dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* slot = static_cast<Command::Slot*>(data);
    // Held for the call: the callback may delete its own command.
    std::shared_ptr<std::function<Obj(const Args&)>> fn = slot->fn;
    Args args;
    args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
    for (int i = 1; i < objc; ++i) args.emplace_back(objv[i]);
    return guarded(interp, [&] {
        Obj result = (*fn)(args);
        // Without the reset, a callback that returns nothing would hand the script whatever result
        // an earlier call had left.
        if (result.empty_handle())
            Tcl_ResetResult(interp);
        else
            Tcl_SetObjResult(interp, result.get());
    });
}

}  // namespace

// Runs when Tcl deletes the command (rename to {}, redefinition, interpreter
// deletion, or our own handle's destructor).
void Command::deleted(ClientData data) {
    auto* slot = static_cast<Command::Slot*>(data);
    // Clearing the handle keeps its later release from deleting the command a second time through
    // a dead token.
    if (slot->owner) {
        slot->owner->token_ = nullptr;
        slot->owner->slot_ = nullptr;
    }
    delete slot;
}

// The slot is what Tcl holds as the command's data. From a successful creation on, it is freed by
// deleted and nowhere else, whichever side ends the command.
Command::Command(const std::shared_ptr<Life>& life, std::function<Obj(const Args&)> fn) : life_(life) {
    name_ = "::gustfold::cb" + std::to_string(++command_counter);
    slot_ = new Slot{std::make_shared<std::function<Obj(const Args&)>>(std::move(fn)), this};
    token_ = Tcl_CreateObjCommand(life_->interp, name_.c_str(), dispatch, slot_, &Command::deleted);
    // No command exists in this case, so Tcl will not call deleted and the slot is freed by hand.
    if (!token_) {
        delete slot_;
        slot_ = nullptr;
        throw errors::ToolkitError("cannot create command " + name_);
    }
}

Command::Command(Command&& other) noexcept
    : life_(std::move(other.life_)),
      token_(std::exchange(other.token_, nullptr)),
      slot_(std::exchange(other.slot_, nullptr)),
      name_(std::move(other.name_)) {
    // The slot must follow the move, or deleted would later write into the old handle.
    if (slot_) slot_->owner = this;
}

Command& Command::operator=(Command&& other) noexcept {
    if (this != &other) {
        release();
        life_ = std::move(other.life_);
        token_ = std::exchange(other.token_, nullptr);
        slot_ = std::exchange(other.slot_, nullptr);
        name_ = std::move(other.name_);
        if (slot_) slot_->owner = this;
    }
    return *this;
}

// Detaches the slot first, so that deleted frees it without touching this handle. The deletion
// goes by token and not by name, so it also reaches a command that was renamed, as create does
// with ::exit. Calling it again, or on a moved-from handle, does nothing.
void Command::release() {
    if (token_ && life_ && life_->alive) {
        slot_->owner = nullptr;
        Tcl_DeleteCommandFromToken(life_->interp, token_);
    }
    token_ = nullptr;
    slot_ = nullptr;
}

Command::~Command() { release(); }

// ---- Interp ------------------------------------------------------------------

namespace {

// Reached however the interpreter is deleted, so handles that outlive it can see that their Tcl
// side is gone.
void interp_deleted(ClientData data, Tcl_Interp*) {
    static_cast<Life*>(data)->alive = false;
}

}  // namespace

Interp::Interp(Tcl_Interp* interp) : interp_(interp), life_(std::make_shared<Life>()) {
    life_->interp = interp;
    Tcl_CallWhenDeleted(interp, interp_deleted, life_.get());
}

std::unique_ptr<Interp> Interp::create(const char* argv0) {
    // Tcl expects this before its other calls: it locates the program file and sets up the
    // encodings.
    Tcl_FindExecutable(argv0);
    Tcl_Interp* raw = Tcl_CreateInterp();
    if (!raw) throw errors::ToolkitError("cannot create the Tcl interpreter");
    // Owned from here on, so a failure in either initialisation below deletes the interpreter
    // while the exception leaves.
    std::unique_ptr<Interp> self(new Interp(raw));
    check(raw, Tcl_Init(raw));
    check(raw, Tk_Init(raw));
    // Made up front because Tcl does not create a missing namespace when a variable in it is set.
    self->call({"namespace", "eval", "::gustfold::var", ""});

    // `exit` would end the process behind the window's back; closing the root
    // window instead lets the event loop return normally.
    self->own_.push_back(self->command([life = std::weak_ptr<Life>(self->life_)](const Args&) -> Obj {
        auto l = life.lock();
        if (l && l->alive) {
            Tcl_Obj* words[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
            for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
            int code = Tcl_EvalObjv(l->interp, 2, words, TCL_EVAL_GLOBAL);
            for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
            check(l->interp, code);
        }
        return {};
    }));
    // The built-in command has to go first, since rename refuses a name that is already taken.
    self->call({"rename", "::exit", ""});
    self->call({"rename", self->own_.back().name(), "::exit"});

    // The one background-error handler: report, and let the loop go on.
    self->own_.push_back(self->command([](const Args& args) -> Obj {
        // Tcl passes the message and the return options dictionary; both are read with a fallback,
        // so a call with fewer arguments still gives a report.
        std::string message = args.size() > 0 ? args[0].str() : std::string();
        Tcl_Obj* options = args.size() > 1 ? args[1].get() : nullptr;
        std::string code = dict_text(options, "-errorcode");
        std::string info = dict_text(options, "-errorinfo");
        std::string report =
            error_report("Error in an event handler", kind_from_error_code(code), message, info);
        std::fwrite(report.data(), 1, report.size(), stderr);
        std::fflush(stderr);
        return {};
    }));
    self->call({"interp", "bgerror", "", self->own_.back().name()});
    return self;
}

// Our own commands are deleted while the interpreter still exists. The interpreter itself is
// deleted only if nothing else has done so already.
Interp::~Interp() {
    own_.clear();
    if (life_->alive) Tcl_DeleteInterp(interp_);
}

Obj Interp::call(std::initializer_list<Obj> words) {
    return call(std::vector<Obj>(words));
}

// Each word reaches Tcl as one finished argument and is not parsed again, so a text such as "a [b]
// $c" needs no quoting. An empty handle is passed as an empty text.
Obj Interp::call(const std::vector<Obj>& words) {
    if (!life_->alive) throw errors::ToolkitError("the toolkit has been shut down");
    std::vector<Tcl_Obj*> raw;
    raw.reserve(words.size());
    for (const Obj& w : words) raw.push_back(w.get() ? w.get() : Tcl_NewObj());
    // Words made on the fly need a reference for the duration of the call.
    for (Tcl_Obj* o : raw) Tcl_IncrRefCount(o);
    int code = Tcl_EvalObjv(interp_, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : raw) Tcl_DecrRefCount(o);
    // Checked after the words are released, so a throw leaks no reference.
    check(interp_, code);
    return Obj(Tcl_GetObjResult(interp_));
}

Command Interp::command(std::function<Obj(const Args&)> fn) {
    return Command(life_, std::move(fn));
}

Command Interp::command(std::function<void()> fn) {
    return Command(life_, [fn = std::move(fn)](const Args&) -> Obj {
        fn();
        return {};
    });
}

// Takes rows from top to bottom with no padding, so the size must match exactly: 2 by 3 pixels
// with 4 channels need 24 bytes, at 8 bytes a row.
void Interp::put_photo(const std::string& name, const std::uint8_t* pixels, std::size_t size, int width,
                       int height, int channels) {
    if (width <= 0 || height <= 0) throw errors::InvalidValueError("picture size must be positive");
    if (channels < 1 || channels > 4) throw errors::InvalidValueError("picture must have 1 to 4 channels");
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t c = static_cast<std::size_t>(channels);
    // Bounds the row length, which Tk takes as an int. The division avoids the overflow that
    // multiplying first could cause, and the height test below works the same way.
    if (w > static_cast<std::size_t>(std::numeric_limits<int>::max()) / c)
        throw errors::InvalidValueError("picture too wide");
    if (h > std::numeric_limits<std::size_t>::max() / (w * c) || size != w * h * c)
        throw errors::InvalidValueError("picture data does not match its size");
    Tk_PhotoHandle photo = Tk_FindPhoto(interp_, name.c_str());
    if (!photo) throw errors::NotFoundError("photo image not found: " + name);

    Tk_PhotoImageBlock block{};
    block.pixelPtr = const_cast<unsigned char*>(pixels);
    block.width = width;
    block.height = height;
    block.pitch = width * channels;
    block.pixelSize = channels;
    // Grey repeats one sample for red, green and blue. An alpha offset at or
    // beyond the pixel size tells Tk there is no alpha.
    if (channels <= 2) {
        // With one channel, alpha offset 1 equals the pixel size and so means no alpha; with two,
        // it points at the second sample.
        block.offset[0] = block.offset[1] = block.offset[2] = 0;
        block.offset[3] = 1;
    } else {
        block.offset[0] = 0;
        block.offset[1] = 1;
        block.offset[2] = 2;
        block.offset[3] = 3;
    }
    // Writing a block can enlarge a photo but not shrink it, so the size is set first. The set
    // rule then replaces old pixels instead of blending over them.
    check(interp_, Tk_PhotoSetSize(interp_, photo, width, height));
    check(interp_, Tk_PhotoPutBlock(interp_, photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET));
}

void Interp::run_until(const std::function<bool()>& done) {
    while (life_->alive && !done() && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
}

// Returns when the last main window has been destroyed.
void Interp::main_loop() { Tk_MainLoop(); }

int Interp::main_windows() { return Tk_GetNumMainWindows(); }

// ---- Var ---------------------------------------------------------------------

struct Var::Trace {
    std::shared_ptr<std::function<void()>> fn;
    std::string name;
};

namespace {

// Tcl calls this for writes and unsets of the variable. The Var owns the trace data, so nothing is
// freed here, not even when the interpreter goes away. Null tells Tcl that the write succeeded, so
// a failing handler is reported in the background and does not make the write fail.
char* trace_proc(ClientData data, Tcl_Interp* interp, const char*, const char*, int flags) {
    auto* trace = static_cast<Var::Trace*>(data);
    if (flags & TCL_INTERP_DESTROYED) return nullptr;
    if (flags & TCL_TRACE_UNSETS) {
        // A script unset the variable: keep watching the name.
        if (flags & TCL_TRACE_DESTROYED)
            Tcl_TraceVar2(interp, trace->name.c_str(), nullptr, TRACE_FLAGS, trace_proc, data);
        return nullptr;
    }
    if (flags & TCL_TRACE_WRITES) {
        // Held for the call: the handler may replace the trace.
        std::shared_ptr<std::function<void()>> fn = trace->fn;
        // Built before the call, because the handler may destroy the Var and with it the trace
        // that holds the name.
        std::string context = "(write trace on \"" + trace->name + "\")";
        run_in_background(interp, context.c_str(), [&] { (*fn)(); });
    }
    return nullptr;
}

}  // namespace

Var::Var(const std::shared_ptr<Life>& life, std::string name, const Obj& initial)
    : life_(life), name_(std::move(name)) {
    set(initial);
}

// Removes the watcher but leaves the Tcl variable and its value in place. After the interpreter's
// end, only the memory remains to be freed.
Var::~Var() {
    if (trace_) {
        if (life_->alive)
            Tcl_UntraceVar2(life_->interp, name_.c_str(), nullptr, TRACE_FLAGS, trace_proc, trace_);
        delete trace_;
    }
}

// A variable that a script has unset, or a deleted interpreter, reads as an empty text.
Obj Var::get() const {
    if (!life_->alive) return Obj("");
    Tcl_Obj* v = Tcl_GetVar2Ex(life_->interp, name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
    return v ? Obj(v) : Obj("");
}

// A text that is no truth value, the empty one included, counts as false and raises nothing.
bool Var::boolean() const {
    Obj v = get();
    int b = 0;
    if (Tcl_GetBooleanFromObj(nullptr, v.get(), &b) != TCL_OK) return false;
    return b != 0;
}

void Var::set(const Obj& value) {
    if (!life_->alive) throw errors::ToolkitError("the toolkit has been shut down");
    Tcl_Obj* v = value.get() ? value.get() : Tcl_NewObj();
    // Held across the call, so that a fresh empty object, or a value whose variable is changed by
    // a trace, stays valid until the call returns.
    Tcl_IncrRefCount(v);
    Tcl_Obj* r = Tcl_SetVar2Ex(life_->interp, name_.c_str(), nullptr, v, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    Tcl_DecrRefCount(v);
    if (!r) check(life_->interp, TCL_ERROR);
}

// One Var has at most one trace: a second call swaps the function, so a write runs the newest
// handler alone. The constructor's first value is set before a handler can exist and triggers
// none.
void Var::on_write(std::function<void()> fn) {
    if (trace_) {
        trace_->fn = std::make_shared<std::function<void()>>(std::move(fn));
        return;
    }
    trace_ = new Trace{std::make_shared<std::function<void()>>(std::move(fn)), name_};
    if (Tcl_TraceVar2(life_->interp, name_.c_str(), nullptr, TRACE_FLAGS, trace_proc, trace_) != TCL_OK) {
        delete trace_;
        trace_ = nullptr;
        check(life_->interp, TCL_ERROR);
    }
}

// ---- Timers ------------------------------------------------------------------

struct Timers::Slot {
    Timers* owner;
    // The key in pending_, by which the timer is forgotten once it fires.
    std::uint64_t id;
    std::function<void()> fn;
    Tcl_TimerToken token;
    std::shared_ptr<Life> life;
};

namespace {

// Everything needed is moved out of the slot first, as the callback may even destroy the Timers
// object. A callback whose interpreter is gone is dropped.
void timer_fired(ClientData data) {
    auto* slot = static_cast<Timers::Slot*>(data);
    // Removed before the call, so the callback may arm or cancel timers.
    std::function<void()> fn = std::move(slot->fn);
    std::shared_ptr<Life> life = std::move(slot->life);
    slot->owner->forget(slot->id);
    delete slot;
    if (life && life->alive) run_in_background(life->interp, "(timer callback)", fn);
}

}  // namespace

// A negative delay counts as 0. Even then the callback waits for the event loop, so the token and
// the map entry are in place before it can run.
TimerId Timers::after(int ms, std::function<void()> fn) {
    const std::uint64_t id = next_++;
    auto* slot = new Slot{this, id, std::move(fn), nullptr, life_};
    slot->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_fired, slot);
    pending_.emplace(id, slot);
    return TimerId{id};
}

// An id that has already fired or been cancelled is no longer in the map, and cancelling it does
// nothing.
void Timers::cancel(TimerId id) {
    auto it = pending_.find(id.n);
    if (it == pending_.end()) return;
    Tcl_DeleteTimerHandler(it->second->token);
    delete it->second;
    pending_.erase(it);
}

// Drops the map entry only; timer_fired frees the slot itself.
void Timers::forget(std::uint64_t id) { pending_.erase(id); }

// Timers still waiting are withdrawn, so no callback runs later with a pointer to this destroyed
// object.
Timers::~Timers() {
    for (auto& [id, slot] : pending_) {
        Tcl_DeleteTimerHandler(slot->token);
        delete slot;
    }
}

// ---- Events ------------------------------------------------------------------

Obj event_script(const Command& command) {
    // Built as a list so that the command name stays one word. Tk fills in the fields for each
    // event and dispatch receives them as arguments 0 to 5.
    return Obj::list({command.name(), "%W", "%x", "%y", "%w", "%h", "%D"});
}

Event event_from_args(Tcl_Interp*, const Args& args) {
    auto num = [&](std::size_t i) {
        int v = 0;
        if (i < args.size() && Tcl_GetIntFromObj(nullptr, args[i].get(), &v) == TCL_OK) return v;
        return 0;
    };
    Event e;
    if (!args.empty()) e.widget = args[0].str();
    e.x = num(1);
    e.y = num(2);
    e.width = num(3);
    e.height = num(4);
    e.delta = num(5);
    return e;
}

}  // namespace tk
