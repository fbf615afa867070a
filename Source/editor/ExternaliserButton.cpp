#include "ExternaliserButton.h"

namespace korvel
{

ExternaliserButton::ExternaliserButton()
    : lookAndFeel (std::make_unique<ExternaliserLookAndFeel>())
{
    setLookAndFeel (lookAndFeel.get());
}

ExternaliserButton::~ExternaliserButton()
{
    setLookAndFeel (nullptr);
    lookAndFeel.reset();
}

bool ExternaliserButton::hitTest (int x, int y)
{
    // The sharp triangle of the full bounds: a little larger than the drawn, rounded one.
    const auto bounds = getLocalBounds().toFloat();

    juce::Path triangle;
    triangle.addTriangle (bounds.getTopLeft(), bounds.getTopRight(), { bounds.getCentreX(), bounds.getBottom() });
    return triangle.contains ((float) x, (float) y);
}

} // namespace korvel
