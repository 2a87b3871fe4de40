// A lost Direct3D device through whole runs of the program: the fake's Present reports the loss,
// its TestCooperativeLevel says when the device can be reset, and its Reset can fail.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "BackEndRun.h"
#include "Support.h"
#include "render/D3DRenderer.h"

namespace
{

using support::operator<<;

using namespace backend;

// F2 is taken at poll 0 and its key-up at poll 1; from poll 2 on each poll draws one frame.
const int kFirstFramePoll = 2;

int FramePoll(int frame)
{
    return kFirstFramePoll + frame;
}

// Starts windowed, switches to Direct3D, lets the loop draw `frames` frames and closes the window.
void RunDirect3DFrames(int frames, const std::function<void(int poll)>& whileRunning = {})
{
    fake::State& state = fake::Get();
    state.messageBoxAnswers = {IDNO};
    state.onPeek = [frames, whileRunning](int poll)
    {
        if (poll == 0)
            support::PressKey(VK_F2);
        if (whileRunning)
            whileRunning(poll);
        if (poll == FramePoll(frames))
            fake::Post(WM_CLOSE);
    };
    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_FALSE(state.idleLimitReached) << "the loop did not end by itself";
}

int PollStart(int poll)
{
    return fake::IndexOf("PeekMessageA", poll);
}

// Where the poll's calls end: at the next poll, or at the end of the record.
int PollEnd(int poll)
{
    int next = PollStart(poll + 1);
    return next < 0 ? static_cast<int>(fake::Mark()) : next;
}

std::vector<std::string> Direct3DNamesOfPoll(int poll)
{
    return NamesBetween(PollStart(poll), PollEnd(poll), fake::IsDirect3DCall);
}

std::vector<std::string> SleepsOfPoll(int poll)
{
    return CallsBetween(PollStart(poll), PollEnd(poll), [](const std::string& name) { return name == "Sleep"; });
}

void Script(const std::vector<HRESULT>& presents, const std::vector<HRESULT>& levels,
            const std::vector<HRESULT>& resets = {})
{
    fake::Get().presentResults.assign(presents.begin(), presents.end());
    fake::Get().cooperativeLevels.assign(levels.begin(), levels.end());
    fake::Get().resetResults.assign(resets.begin(), resets.end());
}

// What one frame does with Direct3D, by kind.
const std::vector<std::string> kDrawn = {"IDirect3DDevice9::Clear",
                                         "IDirect3DDevice9::BeginScene",
                                         "IDirect3DDevice9::SetStreamSource",
                                         "IDirect3DDevice9::SetFVF",
                                         "IDirect3DDevice9::DrawPrimitive",
                                         "IDirect3DDevice9::DrawPrimitive",
                                         "IDirect3DDevice9::EndScene",
                                         "IDirect3DDevice9::Present"};
const std::vector<std::string> kWaited = {"IDirect3DDevice9::TestCooperativeLevel"};
const std::vector<std::string> kReset = {"IDirect3DDevice9::TestCooperativeLevel",
                                         "IDirect3DVertexBuffer9::Release",
                                         "IDirect3DDevice9::Reset",
                                         "IDirect3DDevice9::SetRenderState",
                                         "IDirect3DDevice9::CreateVertexBuffer",
                                         "IDirect3DVertexBuffer9::Lock",
                                         "IDirect3DVertexBuffer9::Unlock"};
// A reset that found the device lost again: the buffer is gone already when it is tried again.
const std::vector<std::string> kResetLostAgain = {
    "IDirect3DDevice9::TestCooperativeLevel", "IDirect3DVertexBuffer9::Release", "IDirect3DDevice9::Reset"};
const std::vector<std::string> kResetWithoutBuffer = {"IDirect3DDevice9::TestCooperativeLevel",
                                                      "IDirect3DDevice9::Reset",
                                                      "IDirect3DDevice9::SetRenderState",
                                                      "IDirect3DDevice9::CreateVertexBuffer",
                                                      "IDirect3DVertexBuffer9::Lock",
                                                      "IDirect3DVertexBuffer9::Unlock"};

struct LossCase
{
    const char* name;
    std::vector<HRESULT> presents;
    std::vector<HRESULT> levels;
    std::vector<std::vector<std::string>> frames;
    std::vector<HRESULT> resets = {};
};

class D3DDeviceLoss : public ::testing::TestWithParam<LossCase>
{
};

// Frame by frame: drawn until Present reports the loss, then only asked about the device until
// it can be reset or is back, then drawn again; every frame sleeps out its interval.
TEST_P(D3DDeviceLoss, DrawsNothingWhileLostAndDrawsAgainOnceBack)
{
    const LossCase& c = GetParam();
    Script(c.presents, c.levels, c.resets);
    RunDirect3DFrames(static_cast<int>(c.frames.size()));

    for (size_t frame = 0; frame < c.frames.size(); ++frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        int poll = FramePoll(static_cast<int>(frame));
        EXPECT_EQ(Direct3DNamesOfPoll(poll), c.frames[frame]);
        EXPECT_EQ(SleepsOfPoll(poll), std::vector<std::string>{CallText("Sleep", 16)});
    }
    EXPECT_EQ(fake::Get().messageBoxes.size(), 1u);
    EXPECT_EQ(fake::Count("IDirect3D9::CreateDevice"), 1) << "the device is reset, not made again";
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, D3DDeviceLoss,
    ::testing::Values(LossCase{"ResetOnceItCanBe",
                               {D3DERR_DEVICELOST},
                               {D3DERR_DEVICELOST, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET},
                               {kDrawn, kWaited, kWaited, kReset, kDrawn, kDrawn}},
                      LossCase{"ResetAtOnce", {D3DERR_DEVICELOST}, {D3DERR_DEVICENOTRESET}, {kDrawn, kReset, kDrawn}},
                      LossCase{"BackWithoutReset",
                               {D3DERR_DEVICELOST},
                               {D3DERR_DEVICELOST, S_OK},
                               {kDrawn, kWaited, kWaited, kDrawn}},
                      LossCase{"LostAgainAfterReset",
                               {D3DERR_DEVICELOST, S_OK, D3DERR_DEVICELOST},
                               {D3DERR_DEVICENOTRESET, D3DERR_DEVICENOTRESET},
                               {kDrawn, kReset, kDrawn, kDrawn, kReset, kDrawn}},
                      LossCase{"OtherPresentFailureIsNoLoss", {D3DERR_INVALIDCALL}, {}, {kDrawn, kDrawn, kDrawn}},
                      // Lost again between the test and the reset: still lost, tried again.
                      LossCase{"ResetFindsItLostAgain",
                               {D3DERR_DEVICELOST},
                               {D3DERR_DEVICENOTRESET, D3DERR_DEVICENOTRESET},
                               {kDrawn, kResetLostAgain, kResetWithoutBuffer, kDrawn},
                               {D3DERR_DEVICELOST}},
                      LossCase{"ResetFindsItLostAgainThenWaits",
                               {D3DERR_DEVICELOST},
                               {D3DERR_DEVICENOTRESET, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET},
                               {kDrawn, kResetLostAgain, kWaited, kResetWithoutBuffer, kDrawn},
                               {D3DERR_DEVICELOST}}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return info.param.name; });

std::vector<std::string> Fields(const D3DPRESENT_PARAMETERS& p)
{
    return fake::Args(p.BackBufferWidth,
                      p.BackBufferHeight,
                      p.BackBufferFormat,
                      p.BackBufferCount,
                      p.MultiSampleType,
                      p.MultiSampleQuality,
                      p.SwapEffect,
                      p.hDeviceWindow,
                      p.Windowed,
                      p.EnableAutoDepthStencil,
                      p.AutoDepthStencilFormat,
                      p.Flags,
                      p.FullScreen_RefreshRateInHz,
                      p.PresentationInterval);
}

// The reset asks for what the creation asked for and sets up the device as the start did: the
// same render state, a new buffer made and filled with the same 140 bytes, drawn from.
TEST(D3DDeviceReset, RestoresTheDeviceAsItWasCreated)
{
    fake::State& state = fake::Get();
    Script({D3DERR_DEVICELOST}, {D3DERR_DEVICENOTRESET});
    std::vector<unsigned char> firstFill;
    int buffersAliveAfterReset = -1;
    RunDirect3DFrames(3,
                      [&](int poll)
                      {
                          if (poll == FramePoll(1))
                          {
                              firstFill = state.vertexBufferBytes;
                              state.vertexBufferBytes.clear();
                          }
                          if (poll == FramePoll(2))
                              buffersAliveAfterReset = state.liveVertexBuffers;
                      });

    ASSERT_EQ(fake::Count("IDirect3DDevice9::Reset"), 1);
    EXPECT_EQ(Fields(state.resetParameters), Fields(state.presentParameters));
    EXPECT_EQ(fake::Find("IDirect3DDevice9::SetRenderState", 1).args, fake::Args(D3DRS_ZENABLE, D3DZB_TRUE));
    EXPECT_EQ(fake::Find("IDirect3DDevice9::CreateVertexBuffer", 1).args,
              fake::Find("IDirect3DDevice9::CreateVertexBuffer", 0).args);
    EXPECT_EQ(fake::Find("IDirect3DVertexBuffer9::Lock", 1).args, fake::Find("IDirect3DVertexBuffer9::Lock", 0).args);
    ASSERT_EQ(firstFill.size(), 140u);
    EXPECT_EQ(state.vertexBufferBytes, firstFill);
    EXPECT_EQ(buffersAliveAfterReset, 1);
    EXPECT_EQ(fake::Find("IDirect3DDevice9::SetStreamSource", 1).args, fake::Args(0, state.newestVertexBuffer, 0, 20));
}

// F1 or F2 while the device is lost makes a new device, which draws at once.
TEST(D3DDeviceReset, AToggleWhileLostStartsADeviceThatDraws)
{
    Script({D3DERR_DEVICELOST}, std::vector<HRESULT>(10, D3DERR_DEVICELOST));
    RunWindowed({VK_F2, VK_F1});

    EXPECT_EQ(fake::Count("IDirect3D9::CreateDevice"), 2);
    EXPECT_EQ(Direct3DNamesOfPoll(2 * kPollsPerPress - 1), kDrawn);
    EXPECT_EQ(fake::Count("IDirect3DDevice9::TestCooperativeLevel"), 0);
}

struct RecoveryFailure
{
    const char* name;
    const char* call;
    int succeedFirst;
    // Or, when call is empty, what Reset answers.
    HRESULT resetAnswer;
    const char* message;
    // What the frame that fails releases, in order: the buffer before the reset, then the teardown.
    std::vector<std::string> released;
};

class D3DDeviceResetFailure : public ::testing::TestWithParam<RecoveryFailure>
{
};

bool IsRelease(const std::string& name)
{
    return name.find("::Release") != std::string::npos;
}

// A reset or re-made buffer that fails ends the program as the same failure at the start does:
// one teardown, one box with the start's text, and no frame or poll after it.
TEST_P(D3DDeviceResetFailure, TearsDownOnceShowsTheStartTextAndEnds)
{
    const RecoveryFailure& c = GetParam();
    Script({D3DERR_DEVICELOST}, {D3DERR_DEVICENOTRESET}, {c.resetAnswer});
    if (c.call[0] != '\0')
        fake::Fail(c.call, c.succeedFirst);
    RunDirect3DFrames(3);

    ExpectOneErrorBoxEndingTheRun(c.message);
    int failingFrame = PollStart(FramePoll(1));
    ASSERT_GE(failingFrame, 0);
    EXPECT_EQ(fake::CountSince(static_cast<size_t>(failingFrame), "UnregisterClassA"), 1);
    EXPECT_EQ(NamesBetween(failingFrame, static_cast<int>(fake::Mark()), IsRelease), c.released);
    EXPECT_EQ(fake::Count("PeekMessageA"), FramePoll(1) + 1);
    EXPECT_EQ(fake::Count("IDirect3DDevice9::Present"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, D3DDeviceResetFailure,
    ::testing::Values(
        RecoveryFailure{"Reset",
                        "IDirect3DDevice9::Reset",
                        0,
                        S_OK,
                        "Невозможно создать DirectX устройство!",
                        {"IDirect3DVertexBuffer9::Release", "IDirect3DDevice9::Release", "IDirect3D9::Release"}},
        RecoveryFailure{"CreateVertexBuffer",
                        "IDirect3DDevice9::CreateVertexBuffer",
                        1,
                        S_OK,
                        "Невозможно создать буфер вершин!",
                        {"IDirect3DVertexBuffer9::Release", "IDirect3DDevice9::Release", "IDirect3D9::Release"}},
        RecoveryFailure{"Lock",
                        "IDirect3DVertexBuffer9::Lock",
                        1,
                        S_OK,
                        "Невозможно скопировать в буфер вершин!",
                        {"IDirect3DVertexBuffer9::Release",
                         "IDirect3DVertexBuffer9::Release",
                         "IDirect3DDevice9::Release",
                         "IDirect3D9::Release"}},
        // Any other answer than the two the device can come back from is a failure.
        RecoveryFailure{"ResetInvalidCall",
                        "",
                        0,
                        D3DERR_INVALIDCALL,
                        "Невозможно создать DirectX устройство!",
                        {"IDirect3DVertexBuffer9::Release", "IDirect3DDevice9::Release", "IDirect3D9::Release"}}),
    [](const ::testing::TestParamInfo<RecoveryFailure>& info) { return info.param.name; });

// A device the driver gave up is replaced: the old objects released, a new Direct3D object,
// device and buffer made as at the start, and drawing goes on with them.
const std::vector<std::string> kRemade = {"IDirect3DVertexBuffer9::Release",
                                          "IDirect3DDevice9::Release",
                                          "IDirect3D9::Release",
                                          "Direct3DCreate9",
                                          "IDirect3D9::GetAdapterCount",
                                          "IDirect3D9::CreateDevice",
                                          "IDirect3DDevice9::SetRenderState",
                                          "IDirect3DDevice9::CreateVertexBuffer",
                                          "IDirect3DVertexBuffer9::Lock",
                                          "IDirect3DVertexBuffer9::Unlock"};

std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A reset the driver answered with its error; the buffer was already released for it.
const std::vector<std::string> kResetRemade =
    Then({"IDirect3DDevice9::TestCooperativeLevel", "IDirect3DVertexBuffer9::Release", "IDirect3DDevice9::Reset"},
         std::vector<std::string>(kRemade.begin() + 1, kRemade.end()));

struct DriverErrorCase
{
    const char* name;
    std::vector<HRESULT> presents;
    std::vector<HRESULT> levels;
    std::vector<HRESULT> resets;
    std::vector<std::vector<std::string>> frames;
};

class D3DDriverError : public ::testing::TestWithParam<DriverErrorCase>
{
};

TEST_P(D3DDriverError, MakesTheDeviceAgainAndDrawsWithIt)
{
    const DriverErrorCase& c = GetParam();
    const fake::State& state = fake::Get();
    Script(c.presents, c.levels, c.resets);
    int liveAfterRemaking = -1;
    RunDirect3DFrames(static_cast<int>(c.frames.size()),
                      [&](int poll)
                      {
                          if (poll == FramePoll(static_cast<int>(c.frames.size()) - 1))
                              liveAfterRemaking =
                                  state.liveDirect3D * 100 + state.liveDevices * 10 + state.liveVertexBuffers;
                      });

    for (size_t frame = 0; frame < c.frames.size(); ++frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_EQ(Direct3DNamesOfPoll(FramePoll(static_cast<int>(frame))), c.frames[frame]);
    }
    EXPECT_EQ(liveAfterRemaking, 111) << "one Direct3D object, one device, one buffer";
    EXPECT_EQ(fake::Count("IDirect3D9::CreateDevice"), 2);
    EXPECT_EQ(fake::Count("IDirect3DDevice9::Reset"), static_cast<int>(c.resets.size()));
    EXPECT_EQ(state.messageBoxes.size(), 1u);
    EXPECT_EQ(fake::Find("IDirect3DDevice9::SetStreamSource", 1).args, fake::Args(0, state.newestVertexBuffer, 0, 20));
}

INSTANTIATE_TEST_SUITE_P(Sources, D3DDriverError,
                         ::testing::Values(
                             DriverErrorCase{
                                 "FromPresent", {D3DERR_DRIVERINTERNALERROR}, {}, {}, {Then(kDrawn, kRemade), kDrawn}},
                             DriverErrorCase{"FromTestCooperativeLevel",
                                             {D3DERR_DEVICELOST},
                                             {D3DERR_DRIVERINTERNALERROR},
                                             {},
                                             {kDrawn, Then(kWaited, kRemade), kDrawn}},
                             DriverErrorCase{"FromReset",
                                             {D3DERR_DEVICELOST},
                                             {D3DERR_DEVICENOTRESET},
                                             {D3DERR_DRIVERINTERNALERROR},
                                             {kDrawn, kResetRemade, kDrawn}}),
                         [](const ::testing::TestParamInfo<DriverErrorCase>& info) { return info.param.name; });

struct RemakeFailure
{
    const char* name;
    const char* call;
    const char* message;
};

class D3DRemakeFailure : public ::testing::TestWithParam<RemakeFailure>
{
};

// Making the device again fails as its first making would: one box with that step's text.
TEST_P(D3DRemakeFailure, ReportsOnceAndEnds)
{
    const RemakeFailure& c = GetParam();
    Script({D3DERR_DRIVERINTERNALERROR}, {});
    fake::Fail(c.call, 1);
    RunDirect3DFrames(3);

    ExpectOneErrorBoxEndingTheRun(c.message);
    EXPECT_EQ(fake::Count("IDirect3DDevice9::Present"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, D3DRemakeFailure,
    ::testing::Values(RemakeFailure{"Direct3D", "Direct3DCreate9", "Невозможно определить COM-интерфейс!"},
                      RemakeFailure{"Device", "IDirect3D9::CreateDevice", "Невозможно создать DirectX устройство!"},
                      RemakeFailure{
                          "VertexBuffer", "IDirect3DDevice9::CreateVertexBuffer", "Невозможно создать буфер вершин!"}),
    [](const ::testing::TestParamInfo<RemakeFailure>& info) { return info.param.name; });

// A device given up by the driver that the adapter cannot give again yet (D3DERR_DEVICELOST or
// D3DERR_NOTAVAILABLE while it recovers) stays owed: asked for on each later pass, without a
// box, and drawn from once it is made. The Direct3D object made for the first try is kept.
const std::vector<std::string> kGivenUp = {"IDirect3DVertexBuffer9::Release",
                                           "IDirect3DDevice9::Release",
                                           "IDirect3D9::Release",
                                           "Direct3DCreate9",
                                           "IDirect3D9::GetAdapterCount",
                                           "IDirect3D9::CreateDevice"};
const std::vector<std::string> kNotYet = {"IDirect3D9::GetAdapterCount", "IDirect3D9::CreateDevice"};
const std::vector<std::string> kMadeAtLast = {"IDirect3D9::GetAdapterCount",
                                              "IDirect3D9::CreateDevice",
                                              "IDirect3DDevice9::SetRenderState",
                                              "IDirect3DDevice9::CreateVertexBuffer",
                                              "IDirect3DVertexBuffer9::Lock",
                                              "IDirect3DVertexBuffer9::Unlock"};

struct NotYetCase
{
    const char* name;
    // What CreateDevice answers in the re-creation, try by try, before it succeeds.
    std::vector<HRESULT> answers;
    std::vector<std::vector<std::string>> frames;
};

class D3DDeviceNotYet : public ::testing::TestWithParam<NotYetCase>
{
};

TEST_P(D3DDeviceNotYet, IsAskedForAgainOnLaterPasses)
{
    const NotYetCase& c = GetParam();
    fake::State& state = fake::Get();
    Script({D3DERR_DRIVERINTERNALERROR}, {});
    state.createDeviceResults = {S_OK};
    state.createDeviceResults.insert(state.createDeviceResults.end(), c.answers.begin(), c.answers.end());
    int liveAtTheEnd = -1;
    RunDirect3DFrames(static_cast<int>(c.frames.size()),
                      [&](int poll)
                      {
                          if (poll == FramePoll(static_cast<int>(c.frames.size())))
                              liveAtTheEnd =
                                  state.liveDirect3D * 100 + state.liveDevices * 10 + state.liveVertexBuffers;
                      });

    for (size_t frame = 0; frame < c.frames.size(); ++frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        int poll = FramePoll(static_cast<int>(frame));
        EXPECT_EQ(Direct3DNamesOfPoll(poll), c.frames[frame]);
        EXPECT_EQ(SleepsOfPoll(poll), std::vector<std::string>{CallText("Sleep", 16)});
    }
    EXPECT_EQ(state.messageBoxes.size(), 1u) << "no box while the device is owed";
    EXPECT_EQ(liveAtTheEnd, 111) << "one Direct3D object, one device, one buffer";
    EXPECT_EQ(fake::Count("Direct3DCreate9"), 2);
    EXPECT_EQ(fake::Find("IDirect3DDevice9::SetStreamSource", 1).args, fake::Args(0, state.newestVertexBuffer, 0, 20));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, D3DDeviceNotYet,
    ::testing::Values(NotYetCase{"DeviceLost", {D3DERR_DEVICELOST}, {Then(kDrawn, kGivenUp), kMadeAtLast, kDrawn}},
                      NotYetCase{"NotAvailable",
                                 {D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE},
                                 {Then(kDrawn, kGivenUp), kNotYet, kMadeAtLast, kDrawn}},
                      NotYetCase{"NotAvailableThenLost",
                                 {D3DERR_NOTAVAILABLE, D3DERR_DEVICELOST},
                                 {Then(kDrawn, kGivenUp), kNotYet, kMadeAtLast, kDrawn}}),
    [](const ::testing::TestParamInfo<NotYetCase>& info) { return info.param.name; });

struct DeviceAnswer
{
    const char* name;
    HRESULT answer;
    // The answer comes at the window's creation (after F2) rather than in a re-creation.
    bool atCreation;
};

class D3DDeviceAnswerFailure : public ::testing::TestWithParam<DeviceAnswer>
{
};

// Any other answer of a re-creation, and every failure at the window's creation, shows the
// device box once and ends the program.
TEST_P(D3DDeviceAnswerFailure, ReportsOnceAndEnds)
{
    const DeviceAnswer& c = GetParam();
    fake::State& state = fake::Get();
    if (c.atCreation)
    {
        state.createDeviceResults = {c.answer};
    }
    else
    {
        Script({D3DERR_DRIVERINTERNALERROR}, {});
        state.createDeviceResults = {S_OK, c.answer};
    }
    RunDirect3DFrames(3);

    ExpectOneErrorBoxEndingTheRun("Невозможно создать DirectX устройство!");
    EXPECT_EQ(fake::Count("IDirect3D9::CreateDevice"), c.atCreation ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(Answers, D3DDeviceAnswerFailure,
                         ::testing::Values(DeviceAnswer{"InvalidCall", D3DERR_INVALIDCALL, false},
                                           DeviceAnswer{"OutOfVideoMemory", D3DERR_OUTOFVIDEOMEMORY, false},
                                           DeviceAnswer{"NotAvailableAtCreation", D3DERR_NOTAVAILABLE, true},
                                           DeviceAnswer{"DeviceLostAtCreation", D3DERR_DEVICELOST, true}),
                         [](const ::testing::TestParamInfo<DeviceAnswer>& info) { return info.param.name; });

// A device given up while the window is minimised is made again only once the window is back:
// CreateDevice refuses a client area of 0 x 0.
TEST(D3DDeviceRemade, NotWhileTheWindowIsMinimised)
{
    fake::State& state = fake::Get();
    Script({S_OK, D3DERR_DRIVERINTERNALERROR}, {});
    RunDirect3DFrames(5,
                      [&](int poll)
                      {
                          if (poll == FramePoll(1))
                              state.windows.back().minimised = true;
                          if (poll == FramePoll(3))
                              state.windows.back().minimised = false;
                      });

    const std::vector<std::string> released(kRemade.begin(), kRemade.begin() + 3);
    EXPECT_EQ(Direct3DNamesOfPoll(FramePoll(1)), Then(kDrawn, released));
    EXPECT_EQ(Direct3DNamesOfPoll(FramePoll(2)), std::vector<std::string>{});
    EXPECT_EQ(Direct3DNamesOfPoll(FramePoll(3)), std::vector<std::string>(kRemade.begin() + 3, kRemade.end()));
    EXPECT_EQ(Direct3DNamesOfPoll(FramePoll(4)), kDrawn);
    EXPECT_EQ(state.messageBoxes.size(), 1u);
}

// The way a user gets there: the device owed, the window minimised from its button and restored
// from the taskbar. Nothing is asked of Direct3D while it is minimised; the device is made once
// it is back, and drawn from.
TEST(D3DDeviceRemade, AfterTheRestore)
{
    fake::State& state = fake::Get();
    Script({D3DERR_DRIVERINTERNALERROR}, {});
    state.createDeviceResults = {S_OK, D3DERR_NOTAVAILABLE};
    size_t minimisedAt = 0;
    int direct3DWhileMinimised = -1;
    RunDirect3DFrames(12,
                      [&](int poll)
                      {
                          if (poll == FramePoll(1))
                          {
                              fake::UserMinimises();
                              minimisedAt = fake::Mark();
                          }
                          if (poll == FramePoll(6))
                          {
                              direct3DWhileMinimised = fake::CountIf(minimisedAt, fake::IsDirect3DCall);
                              fake::ClickTaskbarButton();
                          }
                      });

    EXPECT_EQ(direct3DWhileMinimised, 0);
    EXPECT_EQ(fake::Count("IDirect3D9::CreateDevice"), 3) << "the start's, the one not available, the one made";
    EXPECT_GT(fake::CountIf(minimisedAt, [](const std::string& name) { return name == "IDirect3DDevice9::Present"; }),
              0);
    EXPECT_EQ(state.messageBoxes.size(), 1u);
    EXPECT_EQ(state.liveDevices, 0) << "the teardown released the device made";
}

// F1 or F2 while a device is owed: the teardown clears the debt and the new window's device,
// made at its creation, draws at once.
TEST(D3DDeviceRemade, AToggleWhileOwedStartsADeviceThatDraws)
{
    Script({D3DERR_DRIVERINTERNALERROR}, {});
    fake::Get().createDeviceResults = {S_OK, D3DERR_NOTAVAILABLE};
    RunWindowed({VK_F2, VK_F1});

    EXPECT_EQ(fake::Count("IDirect3D9::CreateDevice"), 3) << "the first window's two, the new window's one";
    EXPECT_EQ(Direct3DNamesOfPoll(2 * kPollsPerPress - 1), kDrawn);
    EXPECT_EQ(fake::Get().messageBoxes.size(), 1u);
}

// Shut down behind the loop's back while a device is owed: nothing is owed any more, and the
// frames the loop still runs make no Direct3D call.
TEST(D3DDeviceRemade, NothingOwedAfterAShutdown)
{
    Script({D3DERR_DRIVERINTERNALERROR}, {});
    fake::Get().createDeviceResults = {S_OK, D3DERR_NOTAVAILABLE};
    size_t afterShutdown = 0;
    RunDirect3DFrames(4,
                      [&](int poll)
                      {
                          if (poll != FramePoll(1))
                              return;
                          D3DRenderer::Instance()->Shutdown();
                          afterShutdown = fake::Mark();
                      });

    ASSERT_GT(afterShutdown, 0u);
    EXPECT_GT(fake::CountSince(afterShutdown, "Sleep"), 0) << "the loop ran no frame after the shutdown";
    EXPECT_EQ(fake::CountIf(afterShutdown, fake::IsDirect3DCall), 0);
}

// A minimised window has a client area of 0 x 0: the device waits, unreset, until it is back.
TEST(D3DDeviceReset, WaitsWhileTheWindowIsMinimised)
{
    fake::State& state = fake::Get();
    Script({D3DERR_DEVICELOST}, std::vector<HRESULT>(3, D3DERR_DEVICENOTRESET));
    RunDirect3DFrames(5,
                      [&](int poll)
                      {
                          if (poll == FramePoll(1))
                              state.windows.back().minimised = true;
                          if (poll == FramePoll(3))
                              state.windows.back().minimised = false;
                      });

    EXPECT_EQ(Direct3DNamesOfPoll(FramePoll(1)), kWaited);
    EXPECT_EQ(Direct3DNamesOfPoll(FramePoll(2)), kWaited);
    EXPECT_EQ(Direct3DNamesOfPoll(FramePoll(3)), kReset);
    EXPECT_EQ(Direct3DNamesOfPoll(FramePoll(4)), kDrawn);
    EXPECT_EQ(fake::Count("IDirect3DDevice9::Reset"), 1);
}

} // namespace
