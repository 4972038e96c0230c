import QtQuick 2.4

// A sibling Image's picture with its colour blended towards `color` by that
// colour's alpha, keeping the picture's own alpha: a transparent colour shows
// the picture as it is, an opaque one paints its shape in that colour. It
// covers the part of the Image the picture is painted in (Stretch or
// PreserveAspectFit) and samples the Image's texture directly. A
// graphical-effects overlay would first render the picture into an
// offscreen layer of its own, one per icon, with a renderer each; on a screen
// of icon buttons those layers were a large part of what sat in memory.
ShaderEffect {
    // The Image to draw; a sibling, as the geometry follows its x and y.
    property variant source: null
    property color color: "transparent"
    // The shader samples only where it is told to, so the icon can stay in
    // Qt Quick's shared texture instead of being copied into one of its own
    // before the frame is drawn.
    supportsAtlasTextures: true

    x: source ? source.x + (source.width - source.paintedWidth) / 2 : 0
    y: source ? source.y + (source.height - source.paintedHeight) / 2 : 0
    width: source ? source.paintedWidth : 0
    height: source ? source.paintedHeight : 0

    // The colour comes in premultiplied, like the picture's pixels.
    fragmentShader: "
        varying highp vec2 qt_TexCoord0;
        uniform lowp sampler2D source;
        uniform highp vec4 color;
        uniform lowp float qt_Opacity;
        void main() {
            highp vec4 p = texture2D(source, qt_TexCoord0);
            highp vec3 picture = p.rgb / max(p.a, 0.00390625);
            highp vec3 tint = color.rgb / max(color.a, 0.00390625);
            gl_FragColor = vec4(mix(picture, tint, color.a) * p.a, p.a) * qt_Opacity;
        }"
}
