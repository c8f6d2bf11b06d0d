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
</TS>
