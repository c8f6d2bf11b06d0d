<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainMenu</name>
    <message>
        <source>Auto Profile with Regular &amp;Image</source>
        <translation>Auto Prof&amp;ile</translation>
    </message>
    <message>
        <source>H&amp;ow to Use Vorn Image</source>
        <translation>H&amp;ow to Use Vorn Video</translation>
    </message>
</context>
<context>
    <name>FiltrationTaskEditorForm</name>
    <message numerus="yes">
        <source>%n CPU core(s)</source>
        <translation>
            <numerusform>%n CPU core</numerusform>
            <numerusform>%n CPU cores</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n GPU(s)</source>
        <translation>
            <numerusform>%n GPU</numerusform>
            <numerusform>%n GPUs</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>filtrationTaskEditorForm</name>
    <message>
        <source>Do not apply any changes and return</source>
        <translation>Do not apply changes in filter settings, cancel and return</translation>
    </message>
    <message>
        <source>Apply filtration and return</source>
        <translation>Apply changed filter settings and return</translation>
    </message>
</context>
<context>
    <name>profileViewerDialog</name>
    <message>
        <source>Information about the image used to build this noise profile</source>
        <translation>Information about the video clip used to build this noise profile</translation>
    </message>
    <message>
        <source>Estimation of the overall quality of this noise profile
To achieve higher quality:
- use a uniform image area without any clipping
- use Fine-Tuning to make analyzis more complete and accurate
- use Calibration Target (instead of input image) to build the profile</source>
        <translation>Estimation of the overall quality of this noise profile
To achieve higher quality:
- use a uniform frame area without any clipping
- use Fine-Tuning to make analyzis more complete and accurate
- use Calibration Target (instead of a regular clip) to build the profile</translation>
    </message>
    <message>
        <source>Estimation of noise level in this channel component
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in this channel component
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in high frequency component
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in high frequency component
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in medium frequency component
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in medium frequency component
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in low frequency component
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in low frequency component
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
    <message>
        <source>Estimation of noise level in very low frequency component
- higher values -&gt; more image elements are considered noise
- lower values  -&gt; fewer image elements are considered noise</source>
        <translation>Estimation of noise level in very low frequency component
- higher values -&gt; more elements are considered noise
- lower values  -&gt; fewer elements are considered noise</translation>
    </message>
</context>
</TS>
