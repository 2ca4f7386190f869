// A view with a value and a label that sends a message when the user works it.
#pragma once

#include <string>

#include "app/BLooper.h"
#include "app/BMessage.h"
#include "interface/BView.h"

class BControl : public BView {
public:
    // The control owns `message` (which may be null: the control then sends nothing).
    BControl(BRect frame, const char* name, const char* label, BMessage* message,
             uint32 resizingMode, uint32 flags);
    ~BControl() override;

    virtual void SetValue(int32 value);
    int32 Value() const { return fValue; }
    virtual void SetLabel(const char* label);
    const char* Label() const { return fLabel.c_str(); }

    // Replaces (and deletes) the message the control sends.
    void SetMessage(BMessage* message);
    BMessage* Message() const { return fMessage; }
    uint32 Command() const { return fMessage != nullptr ? fMessage->what : 0; }
    // Where the messages go; without a target of its own the control sends to its window.
    void SetTarget(BLooper* target) { fTarget = target; }
    BLooper* Target() const;

    // Posts a copy of `message`, or of the control's own message when null, to the target.
    // B_BAD_VALUE without a message, B_BAD_VALUE when there is no target, else what
    // PostMessage gives.
    virtual status_t Invoke(BMessage* message = nullptr);

    void MouseDown(BPoint where) override;
    void MouseUp(BPoint where) override;

protected:
    // A press began on the control and has not come up yet: draw it pressed.
    bool IsTracking() const { return fTracking; }
    // A press and release on the control: what a click does. The default invokes.
    virtual void Clicked();
    // True when `where` (this view's coordinates) falls on the part of the control that
    // shows, with no other view on top of it there.
    bool IsShownAt(BPoint where) const;

private:
    std::string fLabel;
    BMessage* fMessage;
    BLooper* fTarget = nullptr;
    int32 fValue = B_CONTROL_OFF;
    bool fTracking = false;
};
