/*
 * Draws a measured magnitude response as a chart with a logarithmic frequency axis and a dB level
 * axis, and writes it as a PNG or an SVG. writeResponsePlot first picks the level range from the
 * readings, then hands one drawPlot layout to a Canvas. ImageCanvas paints into a JUCE image
 * scaled by pixelsPerUnit, while SvgCanvas builds an XML tree in the same layout units, so both
 * formats get the same picture. Every position is in layout units inside a 960 x 600 frame, placed
 * relative to plotArea. The file is written in one step once drawing and encoding are done, and
 * the returned text reports the pixel size, plot area and axis ranges.
 */
#include "Plot.h"
#include "AudioFiles.h"

#include <cmath>
#include <limits>

namespace korvel::render
{

namespace
{
    // Laid out at 960 x 600 and drawn at twice that, so that lines and text stay crisp on a
    // high-density screen and still read at half size on an ordinary one.
    constexpr auto layoutWidth = 960.0f;
    constexpr auto layoutHeight = 600.0f;
    // Each layout unit becomes two pixels, in the PNG and in the SVG's width and height, so the
    // picture is 1920 x 1200.
    constexpr auto pixelsPerUnit = 2.0f;
    // In layout units the data area spans x 84 to 928 and y 96 to 528. The margins around it hold
    // the title, the legend and the axis labels.
    const juce::Rectangle<float> plotArea { 84.0f, 96.0f, 844.0f, 432.0f };

    // These are the axis ends: xOf maps 20 Hz to the left edge of plotArea and 20 kHz to its right
    // edge.
    constexpr auto lowestFrequency = 20.0;
    constexpr auto highestFrequency = 20000.0;

    const juce::Colour background { 0xffffffff };
    const juce::Colour ink { 0xff1a1a1a };
    const juce::Colour majorGrid { 0xffb4b4b4 };
    const juce::Colour minorGrid { 0xffe2e2e2 };
    const juce::Colour sameSideColour { 0xff1450b4 }; // left to left
    const juce::Colour crossfeedColour { 0xffd2500a }; // left to right

    // The same family name goes to JUCE's Font and into the SVG, where a generic sans-serif
    // fallback follows it.
    constexpr auto fontName = "DejaVu Sans";

    /** The few drawing verbs the plot needs, so that one layout serves both picture formats. */
    class Canvas
    {
    public:
        virtual ~Canvas() = default;
        virtual void fill (juce::Rectangle<float> area, juce::Colour colour) = 0;
        virtual void line (juce::Point<float> from, juce::Point<float> to, float thickness, juce::Colour colour) = 0;
        // clip is the data area in layout units. Curves are cut at its edges, so levels outside
        // the chosen range do not spill into the margins.
        virtual void curve (const juce::Array<juce::Point<float>>& points, float thickness, juce::Colour colour, juce::Rectangle<float> clip) = 0;
        // upwards turns the text a quarter turn counterclockwise about the box's centre; the
        // vertical axis label uses it.
        virtual void text (const juce::String& text, juce::Rectangle<float> box, juce::Justification justification, float height, bool bold, juce::Colour colour, bool upwards = false) = 0;
    };

    class ImageCanvas : public Canvas
    {
    public:
        explicit ImageCanvas (juce::Image& image) : g (image)
        {
            // Every later call draws in layout units and this scale turns them into pixels, so
            // plotArea's left edge at 84 lands on pixel 168.
            g.addTransform (juce::AffineTransform::scale (pixelsPerUnit));
        }

        void fill (juce::Rectangle<float> area, juce::Colour colour) override
        {
            g.setColour (colour);
            g.fillRect (area);
        }

        void line (juce::Point<float> from, juce::Point<float> to, float thickness, juce::Colour colour) override
        {
            g.setColour (colour);
            g.drawLine ({ from, to }, thickness);
        }

        void curve (const juce::Array<juce::Point<float>>& points, float thickness, juce::Colour colour, juce::Rectangle<float> clip) override
        {
            juce::Path path;
            // getFirst needs at least one point; drawPlot calls curve only with two or more.
            path.startNewSubPath (points.getFirst());

            for (int i = 1; i < points.size(); ++i)
                path.lineTo (points[i]);

            // The saved state restores the clip once the stroke is done, so lines and text drawn
            // later are not cut to the data area.
            juce::Graphics::ScopedSaveState saved (g);
            // The clip is rounded to whole layout units, which are still in the scaled space set
            // up in the constructor.
            g.reduceClipRegion (clip.toNearestInt());
            g.setColour (colour);
            // Rounded joins keep the sharp bends between neighbouring bands from drawing as
            // spikes.
            g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        void text (const juce::String& text, juce::Rectangle<float> box, juce::Justification justification, float height, bool bold, juce::Colour colour, bool upwards) override
        {
            juce::Graphics::ScopedSaveState saved (g);
            g.setColour (colour);
            g.setFont (juce::Font (fontName, height, bold ? juce::Font::bold : juce::Font::plain));

            if (upwards)
            {
                const auto centre = box.getCentre();
                g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
                // After the rotation the box's width and height swap around the same centre. A
                // tall, narrow box such as 24 x 432 becomes 432 x 24, wide enough for a line of
                // text along the rotated axis.
                box = juce::Rectangle<float> (box.getHeight(), box.getWidth()).withCentre (centre);
            }

            g.drawText (text, box, justification, false);
        }

    private:
        juce::Graphics g;
    };

    class SvgCanvas : public Canvas
    {
    public:
        SvgCanvas() : svg ("svg")
        {
            svg.setAttribute ("xmlns", "http://www.w3.org/2000/svg");
            svg.setAttribute ("width", (int) (layoutWidth * pixelsPerUnit));
            svg.setAttribute ("height", (int) (layoutHeight * pixelsPerUnit));
            // The viewBox is in layout units while width and height are doubled, so a viewer
            // scales the drawing as the PNG is scaled.
            svg.setAttribute ("viewBox", "0 0 " + number (layoutWidth) + " " + number (layoutHeight));
        }

        void fill (juce::Rectangle<float> area, juce::Colour colour) override
        {
            auto* rect = svg.createNewChildElement ("rect");
            rect->setAttribute ("x", number (area.getX()));
            rect->setAttribute ("y", number (area.getY()));
            rect->setAttribute ("width", number (area.getWidth()));
            rect->setAttribute ("height", number (area.getHeight()));
            rect->setAttribute ("fill", colourText (colour));
        }

        void line (juce::Point<float> from, juce::Point<float> to, float thickness, juce::Colour colour) override
        {
            auto* element = svg.createNewChildElement ("line");
            element->setAttribute ("x1", number (from.x));
            element->setAttribute ("y1", number (from.y));
            element->setAttribute ("x2", number (to.x));
            element->setAttribute ("y2", number (to.y));
            element->setAttribute ("stroke", colourText (colour));
            element->setAttribute ("stroke-width", number (thickness));
        }

        void curve (const juce::Array<juce::Point<float>>& points, float thickness, juce::Colour colour, juce::Rectangle<float> clip) override
        {
            // The clip path is defined once, from the first curve's clip, and later curves reuse
            // the id plotArea whatever clip they pass. drawPlot always passes plotArea.
            if (svg.getChildByName ("defs") == nullptr)
            {
                auto* clipPath = svg.createNewChildElement ("defs")->createNewChildElement ("clipPath");
                clipPath->setAttribute ("id", "plotArea");
                auto* rect = clipPath->createNewChildElement ("rect");
                rect->setAttribute ("x", number (clip.getX()));
                rect->setAttribute ("y", number (clip.getY()));
                rect->setAttribute ("width", number (clip.getWidth()));
                rect->setAttribute ("height", number (clip.getHeight()));
            }

            juce::String data;

            // Builds path data of the form "M x y L x y L x y", one segment per point after the
            // first.
            for (int i = 0; i < points.size(); ++i)
                data << (i == 0 ? "M" : " L") << number (points[i].x) << " " << number (points[i].y);

            auto* path = svg.createNewChildElement ("path");
            path->setAttribute ("d", data);
            path->setAttribute ("fill", "none");
            path->setAttribute ("stroke", colourText (colour));
            path->setAttribute ("stroke-width", number (thickness));
            path->setAttribute ("stroke-linejoin", "round");
            path->setAttribute ("clip-path", "url(#plotArea)");
        }

        void text (const juce::String& text, juce::Rectangle<float> box, juce::Justification justification, float height, bool bold, juce::Colour colour, bool upwards) override
        {
            auto* element = svg.createNewChildElement ("text");
            const auto centre = box.getCentre();
            auto x = centre.x;
            juce::String anchor = "middle";

            // Only horizontal text follows left or right justification, by anchoring at the box's
            // left or right edge. Upward and centred text anchor at the middle, and the vertical
            // position is always the box's centre, with a central baseline.
            if (! upwards && justification.testFlags (juce::Justification::left))
                std::tie (x, anchor) = std::make_tuple (box.getX(), juce::String ("start"));
            else if (! upwards && justification.testFlags (juce::Justification::right))
                std::tie (x, anchor) = std::make_tuple (box.getRight(), juce::String ("end"));

            element->setAttribute ("x", number (x));
            element->setAttribute ("y", number (centre.y));
            element->setAttribute ("text-anchor", anchor);
            element->setAttribute ("dominant-baseline", "central");
            element->setAttribute ("font-family", juce::String (fontName) + ", sans-serif");
            element->setAttribute ("font-size", number (height));
            element->setAttribute ("fill", colourText (colour));

            if (bold)
                element->setAttribute ("font-weight", "bold");

            // This is the same turn as ImageCanvas uses, minus 90 degrees about the box's centre,
            // so both formats place the axis label alike.
            if (upwards)
                element->setAttribute ("transform", "rotate(-90 " + number (centre.x) + " " + number (centre.y) + ")");

            element->addTextElement (text);
        }

        juce::String toText() const
        {
            // The XML is written without JUCE's header, and the declaration is put in front of the
            // root element instead.
            return svg.toString (juce::XmlElement::TextFormat().withoutHeader())
                .replace ("<svg ", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", false);
        }

    private:
        // Two decimals are fine enough for these coordinates and keep the SVG short.
        static juce::String number (float value) { return juce::String (value, 2); }
        // Gives six hex digits without alpha, after a "#". The colours used here are all opaque.
        static juce::String colourText (juce::Colour colour) { return "#" + colour.toDisplayString (false); }

        juce::XmlElement svg;
    };

    struct LevelRange
    {
        // These defaults are used when there is no finite reading at all: plus and minus 12 dB in
        // 3 dB steps.
        double bottom = -12.0, top = 12.0, step = 3.0;
    };

    /** Whole grid steps around every finite reading, at least 18 dB tall and at most 60 dB, so
        that a flat response still shows its grid and a deep crossfeed notch does not flatten
        the correction curve. */
    LevelRange chooseRange (const std::vector<BandResponse>& response)
    {
        // The infinite start values stay infinite if no finite reading is found. Non-finite
        // levels, such as those of a silent output, are skipped.
        auto lowest = std::numeric_limits<double>::infinity();
        auto highest = -std::numeric_limits<double>::infinity();

        for (const auto& band : response)
            for (const auto level : { band.leftDb, band.rightDb })
                if (std::isfinite (level))
                    std::tie (lowest, highest) = std::make_tuple (juce::jmin (lowest, level), juce::jmax (highest, level));

        if (! std::isfinite (lowest))
            return {};

        LevelRange range;
        // Worked example: readings from -9 to +4.2 dB give top ceil(5.2 / 6) * 6 = 6 and bottom
        // floor(-10 / 6) * 6 = -12. That span is 18 dB, so the step is 3. A notch at -80 would
        // give -84, which the limit raises to top - 60 = -54.
        range.top = std::ceil ((highest + 1.0) / 6.0) * 6.0;
        range.bottom = juce::jlimit (range.top - 60.0, range.top - 18.0, std::floor ((lowest - 1.0) / 6.0) * 6.0);
        // Spans up to 24 dB get 3 dB lines and taller spans 6 dB lines, which keeps the number of
        // labels readable.
        range.step = range.top - range.bottom <= 24.0 ? 3.0 : 6.0;
        return range;
    }

    juce::String frequencyLabel (double frequency)
    {
        // 2000 Hz shows as 2k; values below 1000, such as 500, are shown as they are.
        return frequency >= 1000.0 ? juce::String (frequency / 1000.0) + "k" : juce::String (frequency);
    }

    void drawPlot (Canvas& canvas, const std::vector<BandResponse>& response, const LevelRange& range, const juce::String& source, const juce::String& settings)
    {
        // Frequency maps to x by the log of its ratio to 20 Hz over the log of 1000. For example,
        // 200 Hz lies one third of the way across: 84 + 844 / 3, about 365.3.
        const auto xOf = [] (double frequency)
        {
            return plotArea.getX()
                   + (float) (std::log (frequency / lowestFrequency) / std::log (highestFrequency / lowestFrequency)) * plotArea.getWidth();
        };

        const auto yOf = [&range] (double level)
        {
            // The top of the range maps to the top edge of plotArea and the bottom to its lower
            // edge. A level outside the range falls beyond these edges and the curve's clip cuts
            // it.
            return plotArea.getY() + (float) ((range.top - level) / (range.top - range.bottom)) * plotArea.getHeight();
        };

        canvas.fill ({ 0.0f, 0.0f, layoutWidth, layoutHeight }, background);

        canvas.text ("Magnitude response of " + source + ", impulse into the left input", { 24.0f, 10.0f, 912.0f, 28.0f }, juce::Justification::centredLeft, 20.0f, true, ink);
        canvas.text (settings, { 24.0f, 38.0f, 912.0f, 22.0f }, juce::Justification::centredLeft, 14.5f, false, ink);

        // Grid: every 1-2-5 decade step labelled, the other whole multiples faint.
        for (auto decade = 10.0; decade < highestFrequency; decade *= 10.0)
        {
            // Decades 10, 100, 1000 and 10000 with multiples 1 to 9. The loop skips 10 Hz and
            // everything above 20 kHz, so the labelled lines are 20, 50, 100, 200, 500, 1k, 2k,
            // 5k, 10k and 20k.
            for (int multiple = 1; multiple < 10; ++multiple)
            {
                const auto frequency = decade * multiple;

                if (frequency < lowestFrequency || frequency > highestFrequency)
                    continue;

                const auto labelled = multiple == 1 || multiple == 2 || multiple == 5;
                const auto x = xOf (frequency);
                canvas.line ({ x, plotArea.getY() }, { x, plotArea.getBottom() }, labelled ? 1.0f : 0.75f, labelled ? majorGrid : minorGrid);

                if (labelled)
                    canvas.text (frequencyLabel (frequency), { x - 30.0f, plotArea.getBottom() + 6.0f, 60.0f, 20.0f }, juce::Justification::centred, 14.0f, false, ink);
            }
        }

        // The small tolerance keeps the top line from being lost when repeated addition of the
        // step lands a hair above range.top.
        for (auto level = range.bottom; level <= range.top + 1.0e-9; level += range.step)
        {
            const auto y = yOf (level);
            // When 0 dB lies in the range it falls on a grid line, since both bounds are whole
            // multiples of 6 and the step is 3 or 6. That line is drawn thicker.
            canvas.line ({ plotArea.getX(), y }, { plotArea.getRight(), y }, level == 0.0 ? 1.5f : 1.0f, majorGrid);
            canvas.text ((level > 0.0 ? "+" : "") + juce::String ((int) level), { plotArea.getX() - 54.0f, y - 10.0f, 46.0f, 20.0f }, juce::Justification::centredRight, 14.0f, false, ink);
        }

        // The frame is drawn after the grid, so it covers the grid's ends at the edges of
        // plotArea.
        const auto frame = juce::Colour (0xff505050);
        canvas.line (plotArea.getTopLeft(), plotArea.getTopRight(), 1.5f, frame);
        canvas.line (plotArea.getBottomLeft(), plotArea.getBottomRight(), 1.5f, frame);
        canvas.line (plotArea.getTopLeft(), plotArea.getBottomLeft(), 1.5f, frame);
        canvas.line (plotArea.getTopRight(), plotArea.getBottomRight(), 1.5f, frame);

        canvas.text ("Frequency (Hz)", { plotArea.getX(), plotArea.getBottom() + 30.0f, plotArea.getWidth(), 24.0f }, juce::Justification::centred, 16.0f, false, ink);
        canvas.text ("Level (dB)", { 8.0f, plotArea.getY(), 24.0f, plotArea.getHeight() }, juce::Justification::centred, 16.0f, false, ink, true);

        // The pointer to member picks which of a band's two levels a trace plots, so one loop
        // draws both curves.
        struct Trace
        {
            const char* name;
            juce::Colour colour;
            double BandResponse::*level;
        };

        const Trace traces[] { { "left \xe2\x86\x92 left", sameSideColour, &BandResponse::leftDb },
                               { "left \xe2\x86\x92 right (crossfeed)", crossfeedColour, &BandResponse::rightDb } };

        auto legendX = plotArea.getX();

        for (const auto& trace : traces)
        {
            juce::Array<juce::Point<float>> points;

            // Non-finite levels are dropped, so a curve joins the remaining points straight across
            // any gap.
            for (const auto& band : response)
                if (std::isfinite (band.*(trace.level)))
                    points.add ({ xOf (band.frequency), yOf (band.*(trace.level)) });

            // A line needs two points. With fewer, no curve is drawn and the legend entry says ":
            // silent".
            const auto silent = points.size() < 2;

            if (! silent)
                canvas.curve (points, 3.0f, trace.colour, plotArea);

            const auto legendY = plotArea.getY() - 24.0f;
            canvas.line ({ legendX, legendY + 9.0f }, { legendX + 28.0f, legendY + 9.0f }, 3.0f, trace.colour);
            const auto label = juce::String::fromUTF8 (trace.name) + (silent ? ": silent" : "");
            canvas.text (label, { legendX + 36.0f, legendY, 300.0f, 18.0f }, juce::Justification::centredLeft, 14.0f, false, ink);
            // The next legend entry starts after this label's measured width plus 48 units. The 48
            // covers the 28-unit sample line, its 8-unit gap and 12 units of space.
            legendX += 48.0f + juce::Font (fontName, 14.0f, juce::Font::plain).getStringWidthFloat (label);
        }
    }
} // namespace

// run calls this before the plug-in is loaded, so a wrong extension or an unwritable path fails
// early. writeResponsePlot calls it again.
void checkPlotTarget (const juce::File& target)
{
    if (! (target.hasFileExtension ("png") || target.hasFileExtension ("svg")))
        throw Failure ("--plot draws a .png or an .svg, not \"" + target.getFileName().toStdString() + "\"");

    checkWritable (target);
}

juce::String writeResponsePlot (const juce::File& target, const std::vector<BandResponse>& response, const juce::String& source, const juce::String& settings)
{
    checkPlotTarget (target);

    // The level range is chosen once and shared by the grid, the labels and both curves.
    const auto range = chooseRange (response);
    const auto width = (int) (layoutWidth * pixelsPerUnit);
    const auto height = (int) (layoutHeight * pixelsPerUnit);
    juce::MemoryOutputStream bytes;

    if (target.hasFileExtension ("svg"))
    {
        SvgCanvas canvas;
        drawPlot (canvas, response, range, source, settings);
        bytes << canvas.toText();
    }
    else
    {
        // The image starts blank, but drawPlot's first call covers the whole frame with the
        // background colour.
        juce::Image image (juce::Image::RGB, width, height, true);

        {
            // The inner scope ends the Graphics context drawing into the image before the image is
            // encoded.
            ImageCanvas canvas (image);
            drawPlot (canvas, response, range, source, settings);
        }

        if (! juce::PNGImageFormat().writeImageToStream (image, bytes))
            throw Failure ("can not encode the plot as PNG");
    }

    // Nothing is written unless encoding succeeded, so a failed PNG encode leaves the target as it
    // was.
    writeBytes (target, bytes.getMemoryBlock());

    // In pixels the data area spans x 168 to 1856 and y 192 to 1056.
    const auto area = plotArea * pixelsPerUnit;
    return juce::String (width) + " x " + juce::String (height) + " pixels, plot area x " + juce::String (area.getX(), 1) + ".."
           + juce::String (area.getRight(), 1) + " y " + juce::String (area.getY(), 1) + ".." + juce::String (area.getBottom(), 1)
           + ", " + juce::String (lowestFrequency, 0) + " to " + juce::String (highestFrequency, 0) + " Hz (logarithmic), "
           + juce::String (range.top, 0) + " to " + juce::String (range.bottom, 0) + " dB";
}

} // namespace korvel::render
