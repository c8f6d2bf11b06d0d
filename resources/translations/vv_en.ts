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
</TS>
