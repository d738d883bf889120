// The files that are installed: jsonnet -S -m DIR render.jsonnet
(import 'files.libsonnet')(import 'mixin.libsonnet')
