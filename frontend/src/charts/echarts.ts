// The charts of the program: Apache ECharts through vue-echarts, with only the pieces our charts
// use registered, so the bundle carries nothing else. Pages import VChart from here, never from
// "echarts" itself; a chart type or component a new chart needs is added to both lists below.
//
//   import { VChart, type ChartOption } from '@/charts/echarts'
//   <VChart :option="option" :init-options="CHART_INIT" autoresize class="my-chart" />
//
// Load a component that draws charts with defineAsyncComponent, so ECharts arrives with the first
// chart shown rather than with the page around it (see views/elders/ElderDrawer.vue).
import { use, type ComposeOption } from 'echarts/core'
import { LineChart, type LineSeriesOption } from 'echarts/charts'
import {
  GridComponent,
  LegendComponent,
  MarkLineComponent,
  TooltipComponent,
  type GridComponentOption,
  type LegendComponentOption,
  type MarkLineComponentOption,
  type TooltipComponentOption,
} from 'echarts/components'
import { SVGRenderer } from 'echarts/renderers'
import VChart from 'vue-echarts'

// SVG: sharp at every zoom of the window, and a drawn chart is part of the page (tests read it).
use([LineChart, GridComponent, LegendComponent, MarkLineComponent, TooltipComponent, SVGRenderer])

export type ChartOption = ComposeOption<
  LineSeriesOption | GridComponentOption | LegendComponentOption | MarkLineComponentOption | TooltipComponentOption
>

/** Chinese texts in axes and tooltips. */
export const CHART_INIT = { locale: 'ZH' } as const

export { VChart }
