/*  pellar-editor-metrics [--picture FILE.png]
    pellar-editor-metrics --side-by-side LEFT.png RIGHT.png OUT.png

    Prints one line per measure, tab-separated, in an order that does not depend on the
    platform:
        font    NAME  POINTS  ascent|descent|height  PIXELS
        label   TEXT  width  PIXELS
    for the heading and body typefaces at the sizes the editor uses them, and for every label
    of the editor (main panel, settings panel and consent overlay, shown or not) the width of
    its text in the font the look and feel draws it with. With --picture it also draws the
    editor at 100 % into a PNG. --side-by-side joins two pictures for a person to compare.
*/

#include "PluginProcessor.h"
#include "editor/LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace
{
void collectLabels (juce::Component& root, juce::Array<juce::Label*>& labels)
{
    for (auto* child : root.getChildren())
    {
        // A combo box's own label shows the chosen item, which is drawn by the combo box.
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (dynamic_cast<juce::ComboBox*> (&root) == nullptr && label->getText().isNotEmpty())
                labels.add (label);

        collectLabels (*child, labels);
    }
}

void printFont (const juce::String& name, float points, const juce::Font& font)
{
    const auto prefix = "font\t" + name + "\t" + juce::String (points, 1) + "\t";
    std::cout << prefix << "ascent\t" << font.getAscent() << "\n"
              << prefix << "descent\t" << font.getDescent() << "\n"
              << prefix << "height\t" << font.getHeight() << "\n";
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

int sideBySide (const juce::File& left, const juce::File& right, const juce::File& out)
{
    const auto a = juce::ImageFileFormat::loadFrom (left);
    const auto b = juce::ImageFileFormat::loadFrom (right);

    if (! a.isValid() || ! b.isValid())
    {
        std::cerr << "can not read " << (a.isValid() ? right : left).getFullPathName() << "\n";
        return 1;
    }

    constexpr int gap = 16;
    juce::Image joined (juce::Image::RGB, a.getWidth() + gap + b.getWidth(), juce::jmax (a.getHeight(), b.getHeight()), true);
    juce::Graphics g (joined);
    g.fillAll (juce::Colours::white);
    g.drawImageAt (a, 0, 0);
    g.drawImageAt (b, a.getWidth() + gap, 0);

    if (! writePng (joined, out))
    {
        std::cerr << "can not write " << out.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI gui;
    const juce::StringArray args (argv + 1, argc - 1);

    if (args.size() == 4 && args[0] == "--side-by-side")
        return sideBySide (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]),
                           juce::File::getCurrentWorkingDirectory().getChildFile (args[2]),
                           juce::File::getCurrentWorkingDirectory().getChildFile (args[3]));

    if (! (args.isEmpty() || (args.size() == 2 && args[0] == "--picture")))
    {
        std::cerr << "usage: pellar-editor-metrics [--picture FILE.png]\n"
                     "       pellar-editor-metrics --side-by-side LEFT.png RIGHT.png OUT.png\n";
        return 2;
    }

    {
        const korvel::LookAndFeel lookAndFeel;
        printFont ("heading", 20.0f, lookAndFeel.headingFont);
        printFont ("heading", korvel::LookAndFeel::panelHeadingPointHeight,
                   lookAndFeel.headingFontAt (korvel::LookAndFeel::panelHeadingPointHeight));
        printFont ("body", 20.0f, lookAndFeel.bodyFont);
        printFont ("body", 16.0f, lookAndFeel.bodyFontAt (16.0f));
    }

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());

    juce::Array<juce::Label*> labels;
    collectLabels (*editor, labels);

    for (auto* label : labels)
    {
        const auto font = label->getLookAndFeel().getLabelFont (*label);
        std::cout << "label\t" << label->getText().replace ("\n", " ") << "\twidth\t"
                  << font.getStringWidthFloat (label->getText()) << "\n";
    }

    int result = 0;

    if (args.size() == 2)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);

        if (! writePng (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f), file))
        {
            std::cerr << "can not write " << file.getFullPathName() << "\n";
            result = 1;
        }
    }

    editor.reset();
    processor.reset();
    return result;
}
