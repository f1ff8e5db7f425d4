// The Tk layer against the real interpreter: words stay data, errors keep
// their kind across the C++/Tcl boundary, handles survive what scripts do to
// their commands and variables, timers cancel, photos take pixel buffers.

#include <gtest/gtest.h>

#include "support.h"
#include "tk_layer.h"

using test_support::pump;
using test_support::wait_for;
using tk::Obj;

namespace {

// Runs the tk layer against a live interpreter, a fresh one for each test, and checks results by
// asking Tcl what it holds. Words go out through call(), while commands, write traces, timers and
// bindings come back as C++ lambdas that record what they saw in locals captured by reference.
// Those locals include the layer's handles, which die when the test body returns, before TearDown
// drops the interpreter. Timers and deferred error reports need the event loop, so these tests
// turn it with wait_for, pump or update.
class TkLayer : public ::testing::Test {
protected:
    void SetUp() override { interp = tk::Interp::create("gustfold-test"); }
    void TearDown() override { interp.reset(); }
    std::string text(std::initializer_list<Obj> words) { return interp->call(words).str(); }
    std::unique_ptr<tk::Interp> interp;
};

// The texts would be substitutions, groups or separators if Tcl parsed them. The probe is ::pwned:
// it can exist only if the bracketed text ran as a script, so info exists must keep answering 0.
TEST_F(TkLayer, words_reach_commands_as_data_never_as_script) {
    std::vector<std::string> seen;
    tk::Command cmd = interp->command([&](const tk::Args& a) -> Obj {
        for (const Obj& o : a) seen.push_back(o.str());
        return Obj("ok");
    });
    const std::vector<std::string> hostile = {"[set ::pwned 1]", "$::env(HOME)", "{", "a b\nc", "\\", ";exit",
                                              std::string("nul\0inside", 10), "\u00b0 \u2014 \U0001F40E"};
    std::vector<Obj> words{cmd.name()};
    for (const auto& h : hostile) words.emplace_back(h);
    EXPECT_EQ(interp->call(words).str(), "ok");
    EXPECT_EQ(seen, hostile);
    EXPECT_EQ(text({"info", "exists", "::pwned"}), "0");

    // The same through a widget option and a -command list built by the layer.
    interp->call({"label", ".l", "-text", "[set ::pwned 1]"});
    EXPECT_EQ(text({".l", "cget", "-text"}), "[set ::pwned 1]");
    // A button evaluates its -command as a script, so here the list quoting alone keeps the
    // brackets literal: the script has two words and the callback receives the second.
    interp->call({"button", ".b", "-command", Obj::list({cmd.name(), "[set ::pwned 1]"})});
    seen.clear();
    interp->call({".b", "invoke"});
    EXPECT_EQ(seen, std::vector<std::string>{"[set ::pwned 1]"});
    EXPECT_EQ(text({"info", "exists", "::pwned"}), "0");
}

// Tries three routes: a C++ exception relayed by a Tcl procedure, an error raised by Tcl itself,
// and the first one passed on by a second C++ callback. A TclError arrives each time, and kind()
// tells what began it.
TEST_F(TkLayer, errors_keep_their_kind_through_tcl) {
    tk::Command thrower = interp->command([](const tk::Args&) -> Obj { throw errors::MissingKeyError("wind"); });
    // Called from a Tcl procedure, so the error passes through script frames.
    interp->call({"proc", "::relay", "", Obj::list({thrower.name()})});
    try {
        interp->call({"::relay"});
        FAIL() << "no error";
    } catch (const tk::TclError& e) {
        EXPECT_STREQ(e.kind(), "MissingKeyError");
        EXPECT_STREQ(e.what(), "'wind'");
        EXPECT_EQ(e.error_code(), "GUSTFOLD MissingKeyError");
        EXPECT_NE(e.error_info().find("::relay"), std::string::npos) << e.error_info();
    }
    try {
        interp->call({"error", "boom"});
        FAIL() << "no error";
    } catch (const tk::TclError& e) {
        // Tcl's error command gives no error code of the layer's form, so the kind falls back to
        // ToolkitError.
        EXPECT_STREQ(e.kind(), "ToolkitError");
        EXPECT_STREQ(e.what(), "boom");
    }
    // A C++ callback that calls Tcl which fails: the original trace survives the rethrow.
    tk::Command outer = interp->command([&](const tk::Args&) -> Obj { return interp->call({"::relay"}); });
    try {
        interp->call({outer.name()});
        FAIL() << "no error";
    } catch (const tk::TclError& e) {
        EXPECT_STREQ(e.kind(), "MissingKeyError");
        EXPECT_NE(e.error_info().find("::relay"), std::string::npos) << e.error_info();
    }
}

// The callbacks share one counter, so the values 1, 2 and 3 show that each expected call ran once.
// The unique_ptrs let the test choose when a handle is destroyed.
TEST_F(TkLayer, command_handles_survive_scripts_deleting_their_commands) {
    int calls = 0;
    auto a = std::make_unique<tk::Command>(interp->command([&] { ++calls; }));
    const std::string name = a->name();
    EXPECT_EQ(name.rfind("::gustfold::cb", 0), 0u);
    // Renaming to the empty string is Tcl's way of deleting a command.
    interp->call({"rename", name, ""});
    EXPECT_FALSE(a->exists());
    a.reset();  // nothing left to delete; must not touch freed memory

    // A renamed command keeps working and is deleted with its handle.
    auto b = std::make_unique<tk::Command>(interp->command([&] { ++calls; }));
    interp->call({"rename", b->name(), "::renamed"});
    interp->call({"::renamed"});
    EXPECT_EQ(calls, 1);
    // The deletion must follow the command to its present name; going by the name it was created
    // with would leave ::renamed behind.
    b.reset();
    EXPECT_EQ(text({"info", "commands", "::renamed"}), "");

    // A callback may delete its own command while it runs.
    std::string self;
    // self is captured by reference and filled in below, because the name is not known until the
    // command exists. Incrementing after the rename shows that the lambda and its captures outlive
    // the deletion.
    tk::Command c = interp->command([&] {
        interp->call({"rename", self, ""});
        ++calls;
    });
    self = c.name();
    interp->call({self});
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(c.exists());

    // Moving a handle keeps the command bound to the new owner.
    tk::Command d = interp->command([&] { ++calls; });
    tk::Command moved = std::move(d);
    interp->call({moved.name()});
    EXPECT_EQ(calls, 3);
    interp->call({"rename", moved.name(), ""});
    EXPECT_FALSE(moved.exists());
}

// Counts writes, not changes: writing 15 over 15 twice still fires twice. Tcl drops a variable's
// traces when it is unset, so the fourth firing shows that the trace was put back.
TEST_F(TkLayer, write_traces_fire_on_every_write_and_survive_unset) {
    tk::Var v(interp->life(), "::gustfold::var::wind", Obj("15"));
    int fired = 0;
    std::string seen;
    v.on_write([&] {
        ++fired;
        seen = v.text();
    });
    v.set(Obj("15"));
    v.set(Obj("15"));
    EXPECT_EQ(fired, 2);
    interp->call({"set", "::gustfold::var::wind", "20"});
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(seen, "20");  // the new value is stored before the trace runs
    interp->call({"unset", "::gustfold::var::wind"});
    EXPECT_EQ(v.text(), "");
    interp->call({"set", "::gustfold::var::wind", "25"});
    EXPECT_EQ(fired, 4);
    EXPECT_EQ(seen, "25");
}

// The exception does not reach the caller of set(); it is queued and printed to stderr as idle
// work. The capture therefore has to span both the write and update idletasks.
TEST_F(TkLayer, a_failing_trace_is_reported_and_the_write_still_happens) {
    tk::Var v(interp->life(), "::gustfold::var::font", Obj("11"));
    v.on_write([] { throw errors::InvalidValueError("text size unusable"); });
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(v.set(Obj("abc")));
    EXPECT_EQ(v.text(), "abc");
    interp->call({"update", "idletasks"});  // background errors are reported when the loop is idle
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("InvalidValueError: text size unusable"), std::string::npos) << report;
    EXPECT_NE(report.find("write trace on \"::gustfold::var::font\""), std::string::npos) << report;
}

TEST_F(TkLayer, timers_fire_once_cancel_and_rearm) {
    tk::Timers timers(interp->life());
    std::vector<std::string> order;
    tk::TimerId cancelled = timers.after(10, [&] { order.push_back("cancelled"); });
    // The callback reads first through a reference, which works because the assignment is done
    // before the loop can run the timer.
    tk::TimerId first = timers.after(5, [&] {
        order.push_back("first");
        EXPECT_FALSE(timers.armed(first));  // removed before the call
        timers.after(5, [&] { order.push_back("rearmed"); });
    });
    timers.cancel(cancelled);
    timers.cancel(cancelled);  // twice is harmless
    ASSERT_TRUE(wait_for(*interp, [&] { return order.size() == 2; }));
    pump(*interp, 20);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "rearmed"}));
    timers.cancel(first);  // fired already: harmless
    EXPECT_EQ(timers.count(), 0u);

    // Destroying the owner cancels what it still has pending.
    bool late = false;
    {
        tk::Timers scoped(interp->life());
        scoped.after(5, [&] { late = true; });
    }
    pump(*interp, 30);
    EXPECT_FALSE(late);
}

// The failing timer is due at 1 ms and the other at 20 ms, so the second one firing proves that
// the loop outlived the error.
TEST_F(TkLayer, an_error_in_a_timer_is_reported_with_kind_message_and_trace_and_the_loop_goes_on) {
    tk::Timers timers(interp->life());
    bool later = false;
    timers.after(1, [] { throw errors::FileSystemError("disk gone"); });
    timers.after(20, [&] { later = true; });
    testing::internal::CaptureStderr();
    wait_for(*interp, [&] { return later; });
    interp->call({"update", "idletasks"});
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(later);
    EXPECT_NE(report.find("Error in an event handler"), std::string::npos) << report;
    EXPECT_NE(report.find("Call trace:"), std::string::npos) << report;
    EXPECT_NE(report.find("(timer callback)"), std::string::npos) << report;
    EXPECT_NE(report.find("FileSystemError: disk gone"), std::string::npos) << report;
}

// The arguments after the pointer are byte count, width, height and bytes per pixel, and they must
// agree: 2 x 1 x 4 = 8 for the first buffer.
TEST_F(TkLayer, photos_take_rgb_and_rgba_buffers_and_reject_bad_sizes) {
    interp->call({"image", "create", "photo", "pic"});
    const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 0};
    interp->put_photo("pic", rgba, sizeof rgba, 2, 1, 4);
    EXPECT_EQ(text({"image", "width", "pic"}), "2");
    EXPECT_EQ(text({"pic", "get", 0, 0}), "255 0 0");
    EXPECT_EQ(text({"pic", "transparency", "get", 1, 0}), "1");

    const std::uint8_t rgb[] = {1, 2, 3};
    interp->put_photo("pic", rgb, sizeof rgb, 1, 1, 3);  // a smaller picture shrinks the photo
    EXPECT_EQ(text({"image", "width", "pic"}), "1");
    EXPECT_EQ(text({"pic", "get", 0, 0}), "1 2 3");
    EXPECT_EQ(text({"pic", "transparency", "get", 0, 0}), "0");

    EXPECT_THROW(interp->put_photo("pic", rgb, sizeof rgb, 2, 1, 3), errors::InvalidValueError);
    // Two negative sides multiply to a positive 3 pixels, so the sign of the product says nothing
    // about them.
    EXPECT_THROW(interp->put_photo("pic", rgb, sizeof rgb, -1, -3, 3), errors::InvalidValueError);
    EXPECT_THROW(interp->put_photo("pic", rgb, sizeof rgb, 1, 1, 5), errors::InvalidValueError);
    // The size needed is 2^62 bytes, which cut to 32 bits is 0 and would match the count given
    // here.
    EXPECT_THROW(interp->put_photo("pic", rgb, 0, 1 << 30, 1 << 30, 4), errors::InvalidValueError);
    EXPECT_THROW(interp->put_photo("nopic", rgb, sizeof rgb, 1, 1, 3), errors::NotFoundError);
}

// event generate runs the binding before it returns, so got already holds the event on the next
// line.
TEST_F(TkLayer, bindings_deliver_event_fields_and_missing_ones_read_as_zero) {
    interp->call({"frame", ".f", "-width", 50, "-height", 40});
    interp->call({"pack", ".f"});
    interp->call({"update"});
    wait_for(*interp, [&] { return interp->call({"winfo", "viewable", ".f"}).str() == "1"; });
    tk::Event got;
    tk::Command cb = interp->command([&](const tk::Args& a) -> Obj {
        got = tk::event_from_args(interp->raw(), a);
        return {};
    });
    interp->call({"bind", ".f", "<ButtonPress-1>", tk::event_script(cb)});
    interp->call({"event", "generate", ".f", "<ButtonPress-1>", "-x", 5, "-y", 7});
    EXPECT_EQ(got.widget, ".f");
    EXPECT_EQ(got.x, 5);
    EXPECT_EQ(got.y, 7);
    EXPECT_EQ(got.delta, 0);  // %D is "??" for a button press
    interp->call({"bind", ".f", "<MouseWheel>", tk::event_script(cb)});
    interp->call({"event", "generate", ".f", "<MouseWheel>", "-delta", -120});
    EXPECT_EQ(got.delta, -120);
}

// Tcl's own exit would end the test process, so reaching the next line is part of the check.
TEST_F(TkLayer, exit_closes_the_window_instead_of_ending_the_process) {
    interp->call({"exit"});
    EXPECT_EQ(tk::Interp::main_windows(), 0);
}

}  // namespace
