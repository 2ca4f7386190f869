/*
 * Turns a press and release into a posted message. MouseDown starts tracking; MouseUp ends it and,
 * if the pointer is still over the visible control, calls Clicked, which goes through Invoke to
 * the target's PostMessage. Changes to the value, label or tracking invalidate the view so that it
 * is redrawn.
 */
#include "interface/BControl.h"

#include "interface/BWindow.h"

BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message,
                   uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags),
      fLabel(label != nullptr ? label : ""),
      fMessage(message) {
    InheritViewColor();
}

BControl::~BControl() {
    delete fMessage;
}

void BControl::SetValue(int32 value) {
    if (value == fValue) return;
    fValue = value;
    Invalidate();
}

void BControl::SetLabel(const char* label) {
    fLabel = label != nullptr ? label : "";
    Invalidate();
}

void BControl::SetMessage(BMessage* message) {
    // Setting the same message again must not delete it, or fMessage would point to freed memory.
    if (message == fMessage) return;
    delete fMessage;
    fMessage = message;
}

BLooper* BControl::Target() const {
    if (fTarget != nullptr) return fTarget;
    return Window();
}

status_t BControl::Invoke(BMessage* message) {
    if (message == nullptr) message = fMessage;
    if (message == nullptr) return B_BAD_VALUE;
    BLooper* target = Target();
    if (target == nullptr) return B_BAD_VALUE;
    return target->PostMessage(message);
}

void BControl::MouseDown(BPoint) {
    fTracking = true;
    Invalidate();
}

void BControl::MouseUp(BPoint where) {
    if (!fTracking) return;
    fTracking = false;
    Invalidate();
    // Tracking is already cleared by now, so a release elsewhere just undoes the pressed look and
    // sends nothing.
    if (IsShownAt(where)) Clicked();
}

void BControl::Clicked() {
    Invoke();
}

bool BControl::IsShownAt(BPoint where) const {
    if (!Bounds().Contains(where)) return false;
    BWindow* window = Window();
    if (window == nullptr) return true;
    return window->FindView(ConvertToWindow(where)) == this;
}
