#include "configui/device/FormState.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsWizardCancel, "Cancel"},
    {&rsWizardBackward, "Back"},
    {&rsWizardForward, "Next"},
    {&rsWizardDone, "Done"},
};

}  // namespace

// Defined here so that every form that colours a text links the shared
// button texts with their twins.
uint32_t ValidityColor(bool aValid) { return aValid ? kTextBlack : kTextRed; }

}  // namespace mrl::configui
